#' Cross-correlation histogram of two spike trains
#'
#' For every spike of `train1`, each spike of `train2` within `max_lag` of it adds one
#' count to the bin of their lag, the time of the spike of `train2` minus that of the spike
#' of `train1`. With `signed = TRUE` the lags from `-max_lag` to `max_lag` are binned;
#' with `signed = FALSE` their absolute values, from 0 to `max_lag`. Each bin holds the
#' lags from its lower edge up to but not including its upper edge; the last bin also
#' holds a lag of exactly `max_lag`.
#'
#' @inheritParams coincidence_count
#' @param max_lag The largest lag counted, in seconds: a positive number.
#' @param nbins The number of bins: a positive whole number.
#' @param signed `TRUE` to bin the signed lags, `FALSE` to bin their absolute values.
#' @return A histogram: a list of class `brivane_histogram` with the `counts` per bin and
#'   the bin edges, `breaks` (one more than the bins); see [plot.brivane_histogram()].
#'   When the spike times are so large that a lag of exactly `max_lag` rounds past the
#'   outer bin edges, such pairs are not counted, with a warning.
#' @seealso [autocorrelation()], [coincidence_count()] for the total number of pairs.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' cch <- cross_correlation(trains[["ch12"]], trains[["ch13"]], max_lag = 0.05, nbins = 50)
#' cch
#' plot(cch)
#' @export
cross_correlation <- function(train1, train2, max_lag, nbins, signed = TRUE) {
  check_train(train1, "`train1`")
  check_train(train2, "`train2`")
  max_lag <- check_positive(max_lag, "max_lag")
  nbins <- check_count(nbins, "nbins")
  signed <- check_flag(signed, "signed")
  width <- if (signed) (max_lag + max_lag) / nbins else max_lag / nbins
  if (!is.finite(width) || width <= 0) {
    stop_input("`max_lag` (%s) over %d bins gives bins of width %s: choose fewer bins or another `max_lag`.",
               shown(max_lag), nbins, format(width))
  }
  x1 <- as.double(train1)
  x2 <- as.double(train2)

  # A bin can count no more pairs than the whole window holds; where that could exceed
  # the int range, the first train is counted in pieces whose pairs fit.
  pieces <- if (as.double(length(x1)) * length(x2) <= int_max) {
    cbind(from = 1, to = length(x1))
  } else {
    overlap_pieces(x1, x2, max_lag)
  }
  counts <- numeric(nbins)
  lines <- character()
  for (k in seq_len(nrow(pieces))) {
    from <- pieces[k, "from"]
    to <- pieces[k, "to"]
    p <- if (from == 1 && to == length(x1)) x1 else x1[from:to]
    call <- if (signed) {
      with_lines(.C("bin2_overlap", p, length(p), x2, length(x2), max_lag,
                    result = integer(nbins), nbins, NAOK = TRUE, PACKAGE = "Brivane"))
    } else {
      with_lines(.C("bin_overlap", p, length(p), x2, length(x2), max_lag,
                    result = integer(nbins), nbins, NAOK = TRUE, PACKAGE = "Brivane"))
    }
    counts <- counts + call$value$result
    lines <- c(lines, call$lines)
  }
  warn_lines(lines, sprintf(paste("Pairs at a lag of about %s`max_lag` were not counted, as",
                                  "their spike times are so large that the lag rounds past",
                                  "the outer bin edges"), if (signed) "+/- " else ""))

  breaks <- if (signed) -max_lag + (0:nbins) * width else (0:nbins) * width
  breaks[nbins + 1L] <- max_lag
  new_histogram(counts, breaks,
                title = if (signed) "Cross-correlation" else "Cross-correlation (absolute lag)",
                xlab = if (signed) "lag (s)" else "absolute lag (s)", ylab = "pairs of spikes")
}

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
  counts <- check_trains(trains)
  max_lag <- check_positive(max_lag, "max_lag")
  nbins <- check_count(nbins, "nbins")
  width <- max_lag / nbins
  if (width <= 0) {
    stop_input("`max_lag` (%s) over %d bins gives bins of width 0: choose fewer bins.",
               shown(max_lag), nbins)
  }

  result <- numeric(nbins)
  for (group in pair_groups(trains, counts, max_lag)) {
    part <- if (length(group) == length(trains)) trains else trains[group]
    result <- result + .C("arraywide_autocorr", spike_vector(part), counts[group],
                          length(group), width, nbins - 1L, result = integer(nbins),
                          NAOK = TRUE, PACKAGE = "Brivane")$result
  }
  new_histogram(result, (0:nbins) * width, title = "Autocorrelation, all trains",
                xlab = "interval (s)", ylab = "pairs of spikes")
}

# Splits the trains into consecutive groups whose pairs of spikes within a lag fit the
# int range together, so that no bin of one call can overflow. A train of n spikes holds
# at most n (n - 1) / 2 pairs; where that is too many, its pairs within twice the lag
# (which takes in every interval a bin can hold) are counted.
pair_groups <- function(trains, counts, max_lag) {
  bound <- as.double(counts) * (as.double(counts) - 1) / 2
  for (k in which(bound > int_max)) {
    x <- as.double(trains[[k]])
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
  for (k in seq_along(trains)) {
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

new_histogram <- function(counts, breaks, title, xlab, ylab) {
  structure(list(counts = counts, breaks = breaks, title = title, xlab = xlab, ylab = ylab),
            class = "brivane_histogram")
}

#' Print and plot a histogram
#'
#' Histograms of spike-time lags ([cross_correlation()], [autocorrelation()]) and of
#' active cells over time ([active_cells()]) are lists of class `brivane_histogram`: the
#' `counts` per bin, the bin edges `breaks`, and labels for plots.
#'
#' @param x A histogram.
#' @param main,xlab,ylab Title and axis labels; by default those of the histogram.
#' @param col,border Fill and border colours of the bars.
#' @param ... Further graphical parameters, passed to [plot.default()] (`print()`:
#'   ignored).
#' @return `x`, invisibly.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' h <- autocorrelation(trains, max_lag = 0.2, nbins = 40)
#' print(h)
#' plot(h, col = "steelblue")
#' @export
plot.brivane_histogram <- function(x, main = x$title, xlab = x$xlab, ylab = x$ylab,
                                   col = grey(0.3), border = NA, ...) {
  top <- max(c(x$counts, 1), na.rm = TRUE)
  graphics::plot(range(x$breaks), c(0, top), type = "n", main = main, xlab = xlab,
                 ylab = ylab, ...)
  n <- length(x$counts)
  graphics::rect(x$breaks[-(n + 1L)], 0, x$breaks[-1L], x$counts, col = col, border = border)
  invisible(x)
}

#' @rdname plot.brivane_histogram
#' @export
print.brivane_histogram <- function(x, ...) {
  n <- length(x$counts)
  cat(sprintf("%s: %d bin%s from %s to %s, %s counts in all\n", x$title, n,
              if (n == 1L) "" else "s", format(x$breaks[1L], digits = 6),
              format(x$breaks[n + 1L], digits = 6), format(sum(x$counts), big.mark = ",")))
  peak <- which.max(x$counts)
  if (length(peak) && x$counts[peak] > 0) {
    cat(sprintf("largest bin: %s to %s (%s %s)\n", format(x$breaks[peak], digits = 6),
                format(x$breaks[peak + 1L], digits = 6), format(x$counts[peak], big.mark = ","), x$ylab))
  }
  invisible(x)
}
