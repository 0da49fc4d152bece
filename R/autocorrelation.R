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
#' @param ... Arguments under the names of earlier releases (`trains` for `x`), which
#'   still work with a warning; any other argument is an error.
#' @return A histogram: a list of class `brivane_histogram` with the `counts` per bin and
#'   the bin edges, `breaks`; see [plot.brivane_histogram()].
#' @section Long trains:
#' Long trains are counted in pieces, so that an interrupt stops the count within about a
#' second and progress can be reported through progressr (see
#' [progressr::with_progress()]). The counts are those of one count over the whole trains.
#' @seealso [cross_correlation()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' acf <- autocorrelation(trains, max_lag = 0.5, nbins = 100)
#' plot(acf)
#' @export
autocorrelation <- function(x, max_lag, nbins, ...) {
  old <- renamed_args(list(...), c(trains = "x"), "autocorrelation()")
  if (!is.null(old$x)) x <- old$x
  layout <- train_layout(x, extent = FALSE, arg = "x")
  max_lag <- check_positive(max_lag, "max_lag")
  nbins <- check_count(nbins, "nbins")
  width <- max_lag / nbins
  if (width <= 0) {
    stop_input("`max_lag` (%s) over %d bins gives bins of width 0: choose fewer bins.",
               shown(max_lag), nbins)
  }

  result <- interval_counts(layout, width, nbins)
  new_histogram(result, (0:nbins) * width, title = "Autocorrelation, all trains",
                xlab = "interval (s)", ylab = "pairs of spikes")
}

# The pooled histogram of the trains of a layout, counted in calls over runs of the trains,
# each short and with every bin's count within the int range; the runs of a long train are
# added and subtracted so that each pair is counted once (see interval_runs()).
interval_counts <- function(layout, width, nbins, spikes = budget("lags_spikes"),
                            pairs = budget("lags_pairs"), longest = longest_run) {
  runs <- interval_runs(layout, width, nbins, pairs, longest)
  calls <- c(run_calls(runs[runs$sign > 0, ], spikes, pairs),
             run_calls(runs[runs$sign < 0, ], spikes, pairs))
  result <- numeric(nbins)
  progress <- call_progress(length(calls))
  for (call in calls) {
    part <- run_spikes(layout, call)
    counts <- .C("arraywide_autocorr", part$spikes, part$counts, length(part$counts), width,
                 as.integer(nbins) - 1L, result = integer(nbins), NAOK = TRUE,
                 PACKAGE = "Brivane")$result
    result <- result + call$sign[1L] * counts
    progress()
  }
  result
}

# The spike vector and counts of a call's runs: a stretch of the layout's spike vector
# where the runs are whole trains in sequence, as they mostly are.
run_spikes <- function(layout, call) {
  k <- call$train
  whole <- all(call$from == 1 & call$to == layout$counts[k])
  if (whole && all(diff(k) == 1)) {
    counts <- layout$counts[k]
    start <- layout$first[k[1L]]
    return(list(spikes = layout$spikes[start + seq_len(sum(counts))], counts = counts))
  }
  trains <- lapply(seq_along(k), function(j) {
    spike_run(layout$trains[[k[j]]], call$from[j], call$to[j])
  })
  list(spikes = as.double(unlist(trains, use.names = FALSE)),
       counts = as.integer(lengths(trains, use.names = FALSE)))
}

# The longest run of a train given to one call: a run of n spikes holds at most
# n (n - 1) / 2 pairs, which for 2^16 spikes is still within the int range.
longest_run <- 2^16

# Cuts the trains into runs whose intervals within the histogram can be counted each in one
# call. A train short enough is one run. A longer one is cut at reference spikes: the run
# from spike a to e counts the intervals of the references a to b, where e is the last spike
# whose interval from b lies within the histogram, and also those among the spikes b + 1 to
# e, which the run from b + 1 to e counts again and is subtracted. Each run is kept short
# enough, by an estimate of its pairs (lag_density()), for its call to return soon. Returns
# a data frame of runs, in order of train: train, from, to, sign (1 or -1), spikes and
# estimated pairs.
interval_runs <- function(layout, width, nbins, pairs = budget("lags_pairs"),
                          longest = longest_run) {
  counts <- layout$counts
  density <- lag_density(layout, width * nbins)
  limit <- pmin(longest, pmax(2, floor(pairs / pmax(density, 1))))
  whole <- which(counts <= limit)
  runs <- list(matrix(c(whole, rep(1, length(whole)), counts[whole], rep(1, length(whole)),
                        counts[whole], density[whole] * counts[whole]), ncol = 6L))
  for (k in which(counts > limit)) {
    x <- layout$trains[[k]]
    n <- length(x)
    from <- 1
    while (from <= n) {
      to <- min(n, from + limit[k] - 1)
      end <- histogram_end(x, to, width, nbins)
      while (end - from + 1 > limit[k] && to > from) {
        to <- max(from, to - (end - from + 1 - limit[k]))
        end <- histogram_end(x, to, width, nbins)
      }
      if (end - from + 1 > longest) {
        stop_input("Train %d holds more than %d spikes within `max_lag` after its spike %d: the counts of its bins could exceed the integer range. Choose a shorter `max_lag`.",
                   k, longest - 1, from)
      }
      runs[[length(runs) + 1L]] <- c(k, from, end, 1, end - from + 1,
                                     density[k] * (end - from + 1))
      if (end > to) {
        runs[[length(runs) + 1L]] <- c(k, to + 1, end, -1, end - to, density[k] * (end - to))
      }
      from <- to + 1
    }
  }
  runs <- as.data.frame(do.call(rbind, runs))
  names(runs) <- c("train", "from", "to", "sign", "spikes", "pairs")
  runs[order(runs$train, runs$from), , drop = FALSE]
}

# An estimate, for each train of a layout, of the later spikes within `lag` of a spike:
# those of every 32nd spike, counted at once over the trains laid end to end with gaps
# wider than the lag between them.
lag_density <- function(layout, lag) {
  counts <- layout$counts
  if (!length(layout$spikes)) return(numeric(layout$n))
  ends <- train_ends(layout$trains)
  # A lag beyond the longest train's span reaches as far as that span does: the gap
  # between the trains laid end to end need not be wider (nor overflow for a huge lag).
  span <- max(ends$last - ends$first, na.rm = TRUE)
  lag <- min(lag, span)
  gap <- span + lag + lag + 1
  shift <- (seq_len(layout$n) - 1) * gap - ifelse(is.na(ends$first), 0, ends$first)
  x <- layout$spikes + rep(shift, counts)
  refs <- seq(1, length(x), by = 32)
  later <- findInterval(x[refs] + lag, x) - refs
  train <- findInterval(refs - 1, layout$first)  # an empty train shares the next one's start
  sampled <- tabulate(train, layout$n)
  total <- numeric(layout$n)
  total[sampled > 0] <- rowsum(as.double(later), train, reorder = TRUE)[, 1L]
  ifelse(sampled > 0, total / pmax(sampled, 1), 0)
}

# The last spike of `x` whose interval from spike `to` the histogram holds: the routine
# ends a reference spike's scan at the first interval whose quotient by the bin width
# reaches `nbins`, and quotients grow with the later spike and shrink with the earlier, so
# no interval from a spike up to `to` to one beyond this is counted either.
histogram_end <- function(x, to, width, nbins) {
  end <- max(to, findInterval(x[to] + width * nbins, x))
  n <- length(x)
  while (end < n && (x[end + 1] - x[to]) / width < nbins) end <- end + 1
  while (end > to && (x[end] - x[to]) / width >= nbins) end <- end - 1
  end
}

# Groups consecutive runs into calls: each call's runs together hold at most `spikes`
# spikes and, by estimate, `pairs` pairs, and at most the int range of pairs by the bound
# n (n - 1) / 2 of each run.
run_calls <- function(runs, spikes = budget("lags_spikes"),
                      pairs = budget("lags_pairs")) {
  if (!nrow(runs)) return(list())
  bound <- runs$spikes * (runs$spikes - 1) / 2
  group <- integer(nrow(runs))
  g <- 1L
  held <- estimated <- within <- 0
  for (k in seq_len(nrow(runs))) {
    if (held > 0 && (held + runs$spikes[k] > spikes || estimated + runs$pairs[k] > pairs ||
                     within + bound[k] > int_max)) {
      g <- g + 1L
      held <- estimated <- within <- 0
    }
    group[k] <- g
    held <- held + runs$spikes[k]
    estimated <- estimated + runs$pairs[k]
    within <- within + bound[k]
  }
  unname(split(runs, group))
}
