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
autocorrelation <- function(trains, max_lag, nbins) {
  layout <- train_layout(trains, extent = FALSE)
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
interval_counts <- function(layout, width, nbins, spikes = piece_spikes,
                            pairs = piece_pairs, longest = longest_run) {
  runs <- interval_runs(layout, width, nbins, pairs, longest)
  calls <- c(run_calls(runs[runs$sign > 0, ], spikes, pairs),
             run_calls(runs[runs$sign < 0, ], spikes, pairs))
  result <- numeric(nbins)
  progress <- call_progress(length(calls))
  for (call in calls) {
    part <- new_layout(lapply(seq_len(nrow(call)), function(k) {
      spike_run(layout$trains[[call$train[k]]], call$from[k], call$to[k])
    }))
    counts <- .C("arraywide_autocorr", part$spikes, part$counts, part$n, width,
                 as.integer(nbins) - 1L, result = integer(nbins), NAOK = TRUE,
                 PACKAGE = "Brivane")$result
    result <- result + call$sign[1L] * counts
    progress()
  }
  result
}

# The longest run of a train given to one call: a run of n spikes holds at most
# n (n - 1) / 2 pairs, which for 2^16 spikes is still within the int range.
longest_run <- 2^16

# Cuts the trains into runs whose intervals within the histogram can be counted each in one
# call. A train short enough is one run. A longer one is cut at reference spikes: the run
# from spike a to e counts the intervals of the references a to b, where e is the last spike
# whose interval from b lies within the histogram, and also those among the spikes b + 1 to
# e, which the run from b + 1 to e counts again and is subtracted. Each run is kept short
# enough, by an estimate of its pairs from every 32nd reference spike, for its call to
# return soon. Returns a data frame of runs: train, from, to, sign (1 or -1), spikes and
# estimated pairs.
interval_runs <- function(layout, width, nbins, pairs = piece_pairs,
                          longest = longest_run) {
  runs <- lapply(seq_len(layout$n), function(k) {
    x <- layout$trains[[k]]
    n <- length(x)
    if (n < 2L) return(NULL)
    density <- sampled_pairs(x, width, nbins, 1, n) / n
    limit <- min(longest, max(2, floor(pairs / max(density, 1))))
    if (n <= limit) return(c(k, 1, n, 1, n, density * n))
    out <- list()
    from <- 1
    while (from <= n) {
      to <- min(n, from + limit - 1)
      end <- histogram_end(x, to, width, nbins)
      while (end - from + 1 > limit && to > from) {
        to <- max(from, to - (end - from + 1 - limit))
        end <- histogram_end(x, to, width, nbins)
      }
      if (end - from + 1 > longest) {
        stop_input("Train %d holds more than %d spikes within `max_lag` after its spike %d: the counts of its bins could exceed the integer range. Choose a shorter `max_lag`.",
                   k, longest - 1, from)
      }
      out[[length(out) + 1L]] <- c(k, from, end, 1, end - from + 1, density * (end - from + 1))
      if (end > to) {
        out[[length(out) + 1L]] <- c(k, to + 1, end, -1, end - to, density * (end - to))
      }
      from <- to + 1
    }
    do.call(rbind, out)
  })
  m <- do.call(rbind, runs)
  if (is.null(m)) m <- matrix(numeric(), 0L, 6L)
  runs <- as.data.frame(m)
  names(runs) <- c("train", "from", "to", "sign", "spikes", "pairs")
  runs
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

# An estimate of the intervals the histogram holds from the reference spikes `from` to
# `to` of `x`: those of every 32nd reference, times 32.
sampled_pairs <- function(x, width, nbins, from, to) {
  refs <- seq(from, to, by = 32)
  32 * sum(pmax(0, findInterval(x[refs] + width * nbins, x) - refs))
}

# Groups consecutive runs into calls: each call's runs together hold at most `spikes`
# spikes and, by estimate, `pairs` pairs, and at most the int range of pairs by the bound
# n (n - 1) / 2 of each run.
run_calls <- function(runs, spikes = piece_spikes, pairs = piece_pairs) {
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
