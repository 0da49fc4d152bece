#' Autocorrelation histogram pooled over all trains
#'
#' For every spike of every train, the intervals to the later spikes of the same train,
#' up to `max_lag`, are counted in `nbins` bins of width `max_lag / nbins`; the counts of
#' all trains are added up. Spikes of different trains are never paired, and each pair of
#' spikes of a train is counted once. Each bin holds the intervals from its lower edge up
#' to but not including its upper edge.
#'
#' @inheritParams correlation_index
#' @param max_lag The upper edge of the last bin, in seconds: a positive number.
#' @param nbins The number of bins: a positive whole number.
#' @return A histogram: a list of class `brivane_histogram` with the `counts` per bin and
#'   the bin edges, `breaks`; see [plot.brivane_histogram()].
#' @seealso [cross_correlation()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' acf <- autocorrelation(trains, max_lag = 0.5, nbins = 100)
#' plot(acf)
#' @export
autocorrelation <- function(trains, max_lag, nbins) {
  layout <- train_layout(trains, extent = FALSE)
  max_lag <- check_positive(max_lag, "max_lag")
  nbins <- check_count(nbins, "nbins")
  width <- max_lag / nbins
  if (width <= 0) {
    stop_input("`max_lag` (%s) over %d bins gives bins of width 0: choose fewer bins.",
               shown(max_lag), nbins)
  }

  result <- numeric(nbins)
  for (group in pair_groups(layout, max_lag)) {
    part <- if (length(group) == layout$n) layout else new_layout(layout$trains[group])
    result <- result + .C("arraywide_autocorr", part$spikes, part$counts, part$n, width,
                          nbins - 1L, result = integer(nbins), NAOK = TRUE,
                          PACKAGE = "Brivane")$result
  }
  new_histogram(result, (0:nbins) * width, title = "Autocorrelation, all trains",
                xlab = "interval (s)", ylab = "pairs of spikes")
}

# Splits the trains into consecutive groups whose pairs of spikes within a lag fit the
# int range together, so that no bin of one call can overflow. A train of n spikes holds
# at most n (n - 1) / 2 pairs; where that is too many, its pairs within twice the lag
# (which takes in every interval a bin can hold) are counted.
pair_groups <- function(layout, max_lag) {
  counts <- layout$counts
  bound <- as.double(counts) * (as.double(counts) - 1) / 2
  for (k in which(bound > int_max)) {
    x <- layout$trains[[k]]
    within <- sum(overlap_pieces(x, x, max_lag + max_lag)[, "count"])
    bound[k] <- (within - counts[k]) / 2
    if (bound[k] > int_max) {
      stop_input("Train %d holds %.0f pairs of spikes within `max_lag`: its counts could exceed the integer range. Choose a shorter `max_lag`.",
                 k, bound[k])
    }
  }
  groups <- list()
  current <- integer()
  total <- 0
  for (k in seq_len(layout$n)) {
    if (total + bound[k] > int_max) {
      groups[[length(groups) + 1L]] <- current
      current <- integer()
      total <- 0
    }
    current <- c(current, k)
    total <- total + bound[k]
  }
  c(groups, list(current))
}

