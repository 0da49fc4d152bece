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
#' The time taken grows with the pairs of spikes counted, not with the square of a train's
#' length. Long trains are counted in pieces, so that an interrupt stops the count within
#' about a second and progress can be reported through progressr (see
#' [progressr::with_progress()]); where a single spike has thousands of later spikes within
#' `max_lag`, a piece takes up to about 16 times as long as counting the pairs within one
#' such window. The counts are those of one count over the whole trains. A train with more
#' than about 65,000 spikes within `max_lag` of one spike is refused: the count of a bin
#' could pass the integer range.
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

# The pooled histogram of the trains of a layout, counted in few native calls: whole trains
# where their pairs fit a call, else blocks of a train with their partners (see
# interval_runs()), every call's pairs within the int range.
interval_counts <- function(layout, width, nbins, spikes = budget("lags_spikes"), pairs = budget("lags_pairs"),
                            longest = int_max, widen = window_widening) {
  runs <- interval_runs(layout, width, nbins, spikes, pairs, longest, widen)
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

# How many times the pairs of the shortest call that holds its first reference spike's
# window a block's call may count. The pairs among a block's partners are counted twice over
# (in its call and in the call subtracted), about the pairs of that shortest call each time,
# so this keeps the extra work near 2 / 16 of the pairs counted, whatever the density, at
# the cost of calls longer than the `lags_pairs` budget where one window holds many pairs.
window_widening <- 16

# Cuts the trains into runs of spikes, each counted in one call. A train whose pairs (at most
# n (n - 1) / 2 of n spikes, or by a quick count of each spike's window with a margin) fit
# `pairs` is one run. In a longer one each spike's window is found exactly
# (interval_ends()); a train whose pairs within the histogram fit one call is one run, else
# it is cut into blocks of reference spikes a to b: the run from a to e, where
# e ends the window of b, counts the intervals from the references and also those among the
# spikes b + 1 to e, which the run from b + 1 to e counts again and is subtracted. A block
# is as long as its call may be: `pairs`, or `widen` times the pairs of the shortest call
# from a, whichever is more, and never beyond `longest` (the int range) or `spikes` spikes
# but for a single reference. Returns a data frame of runs, in order of train: train, from,
# to, sign (1 or -1), spikes and pairs (exact, or a bound for a train taken whole).
interval_runs <- function(layout, width, nbins, spikes = budget("lags_spikes"), pairs = budget("lags_pairs"),
                          longest = int_max, widen = window_widening) {
  counts <- as.double(layout$counts)
  bound <- counts * (counts - 1) / 2
  small <- which(bound <= pairs)
  runs <- list(matrix(c(small, rep(1, length(small)), counts[small], rep(1, length(small)),
                        counts[small], bound[small]), ncol = 6L))
  long <- which(bound > pairs)
  rough <- window_bound(layout$trains[long], width * nbins)
  fit <- long[rough <= pairs]
  runs[[2L]] <- matrix(c(fit, rep(1, length(fit)), counts[fit], rep(1, length(fit)),
                         counts[fit], rough[rough <= pairs]), ncol = 6L)
  for (k in long[rough > pairs]) {
    x <- layout$trains[[k]]
    n <- length(x)
    end <- interval_ends(x, width, nbins)
    held <- c(0, cumsum(as.double(end - seq_len(n))))
    # The pairs a call over spikes from..to counts: those of each reference up to its
    # window's end or `to`, whichever comes first (the ends ascend, so `to` is reached by a
    # last stretch of references).
    run_pairs <- function(from, to) {
      j <- max(from, findInterval(to - 1, end) + 1)
      held[j] - held[from] + (to - j + 1) * (to - j) / 2
    }
    from <- 1
    while (from <= n) {
      shortest <- run_pairs(from, end[from])
      if (shortest > longest) {
        stop_input("Train %d holds %d spikes within `max_lag` after its spike %d: the counts of its bins could exceed the integer range. Choose a shorter `max_lag`.",
                   k, end[from] - from, from)
      }
      cap <- min(longest, max(pairs, widen * shortest))
      fits <- function(to) {
        e <- end[to]
        run_pairs(from, e) <= cap && e - from + 1 <= spikes
      }
      # The last reference whose call fits (the calls grow with it): mostly the last.
      lo <- if (fits(n)) n else from
      hi <- n + 1
      while (hi - lo > 1) {
        mid <- (lo + hi) %/% 2
        if (fits(mid)) lo <- mid else hi <- mid
      }
      to <- lo
      e <- end[to]
      runs[[length(runs) + 1L]] <- c(k, from, e, 1, e - from + 1, run_pairs(from, e))
      if (e > to) {
        runs[[length(runs) + 1L]] <- c(k, to + 1, e, -1, e - to, run_pairs(to + 1, e))
      }
      from <- to + 1
    }
  }
  runs <- as.data.frame(do.call(rbind, runs))
  names(runs) <- c("train", "from", "to", "sign", "spikes", "pairs")
  runs[order(runs$train, runs$from), , drop = FALSE]
}

# For each of `trains`, at least the pairs of spikes the routine counts within `lag`. The
# window of every 32nd spike (and the last) is found, up to the lag and a margin that
# outweighs every rounding; windows' ends ascend, so no spike's window ends after that of
# the next such spike, which stands for the spikes since the one before.
window_bound <- function(trains, lag) {
  vapply(trains, function(x) {
    n <- length(x)
    sampled <- unique(c(seq.int(1L, n, by = 32L), n))
    reach <- findInterval(x[sampled] + lag * (1 + 1e-9) + abs(x[sampled]) * 1e-14, x)
    stands_for <- diff(c(0L, sampled))
    sum(as.double(reach) * stands_for) - n * (n + 1) / 2
  }, numeric(1), USE.NAMES = FALSE)
}

# For each spike of an ascending train, the last spike whose interval from it the histogram
# holds (itself if none): the routine counts the interval from spike i to a later spike k
# while its quotient by the bin width is below `nbins` and ends the scan at the first that
# is not; quotients grow with the later spike and shrink with the earlier, so the ends
# ascend. findInterval() finds each end but for rounding at the window's edge, which a
# binary search settles.
interval_ends <- function(x, width, nbins) {
  n <- length(x)
  i <- seq_len(n)
  holds <- function(i, k) (x[k] - x[i]) / width < nbins
  end <- pmax(i, findInterval(x + width * nbins, x))
  unsure <- which(!holds(i, end) | (end < n & holds(i, pmin(end + 1L, n))))
  if (length(unsure)) {
    lo <- unsure
    hi <- rep(n + 1L, length(unsure))
    while (any(hi - lo > 1L)) {
      mid <- (lo + hi) %/% 2L
      h <- hi - lo <= 1L | holds(unsure, pmin(mid, n))
      step <- hi - lo > 1L
      lo[step & h] <- mid[step & h]
      hi[step & !h] <- mid[step & !h]
    }
    end[unsure] <- lo
  }
  end
}

# Groups consecutive runs into calls: each call's runs together hold at most `spikes`
# spikes and `pairs` pairs, a run beyond either alone in its call.
run_calls <- function(runs, spikes = budget("lags_spikes"), pairs = budget("lags_pairs")) {
  if (!nrow(runs)) return(list())
  group <- integer(nrow(runs))
  g <- 1L
  held <- counted <- 0
  for (k in seq_len(nrow(runs))) {
    if (held > 0 && (held + runs$spikes[k] > spikes || counted + runs$pairs[k] > pairs)) {
      g <- g + 1L
      held <- counted <- 0
    }
    group[k] <- g
    held <- held + runs$spikes[k]
    counted <- counted + runs$pairs[k]
  }
  unname(split(runs, group))
}
