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
#' @param null The counts expected when the trains are unrelated, with a pointwise band
#'   around them: `"none"` (the default) for neither; `"jitter"` for the mean and the
#'   quantiles of the histograms of `n_surrogates` jitter [surrogates()] of the pair, every
#'   spike of both trains moved by up to `width`, which keeps the trains' rates at time
#'   scales longer than `width` and destroys finer timing; `"independent"` for trains
#'   firing independently at constant rates, n1 n2 w / duration pairs in a bin of width w
#'   (twice that for absolute lags), with Poisson quantiles as the band. The jitter keeps
#'   each train's spike count and its rate at scales longer than `width` but not its
#'   intervals below `width`; bursts longer than `width` stay in the band, so a peak
#'   above it is timing finer than `width`. `"independent"` keeps only the two spike
#'   counts: trains whose rates change together (network bursts, rhythms) exceed its band
#'   at every short lag, and the counts of independent bursty trains vary more than its
#'   Poisson band allows, so it is anti-conservative for all but steady trains. See the table of [surrogates()],
#'   section "What each null keeps".
#' @param width For `null = "jitter"`: the largest distance a spike moves, in seconds.
#' @param n_surrogates For `null = "jitter"`: the number of surrogates.
#' @param level The probability the pointwise band holds in each bin: `0.95` by default.
#' @param rec_time The recording's start and end, in seconds, for the null: the extent the
#'   jittered spikes stay in, and the duration of the independent-firing rates. By default
#'   from the first to the last spike of the two trains; spikes outside it are left out of
#'   the null, with a warning.
#' @param seed For `null = "jitter"`: a whole number that fixes the surrogates, or `NULL`.
#' @param ... Arguments under the names of earlier releases (`jitter_width` for `width`,
#'   `nsurrogates` for `n_surrogates`), which still work with a warning; any other
#'   argument is an error.
#' @return A histogram: a list of class `brivane_histogram` with the `counts` per bin and
#'   the bin edges, `breaks` (one more than the bins); see [plot.brivane_histogram()].
#'   A pair at a lag of exactly `max_lag` (or `-max_lag`) is counted in the outer bin even
#'   where the spike times are so large that its lag rounds past the outer bin edge, so
#'   the counts add up to the [coincidence count][coincidence_count()] within `max_lag`
#'   whichever train comes first. With a `null`, the histogram also holds `null`: the
#'   `expected` counts per bin, the band's `lower` and `upper` edges, its `level`, and the
#'   `method`; [plot()][plot.brivane_histogram()] draws them.
#' @section Long trains:
#' Long trains are counted in pieces, so that an interrupt stops the count within about a
#' second and progress can be reported through progressr (see
#' [progressr::with_progress()]). The counts are those of one count over the whole trains.
#' @seealso [autocorrelation()], [coincidence_count()] for the total number of pairs.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' cch <- cross_correlation(trains[["ch12"]], trains[["ch13"]], max_lag = 0.05, nbins = 50)
#' cch
#' plot(cch)
#' banded <- cross_correlation(trains[["ch12"]], trains[["ch13"]], max_lag = 0.05,
#'                             nbins = 50, null = "jitter", width = 0.02,
#'                             n_surrogates = 200, rec_time = c(0, 600), seed = 1)
#' plot(banded)
#' @export
cross_correlation <- function(train1, train2, max_lag, nbins, signed = TRUE,
                              null = c("none", "jitter", "independent"), width = NULL,
                              n_surrogates = 1000, level = 0.95, rec_time = NULL,
                              seed = NULL, ...) {
  old <- renamed_args(list(...), c(jitter_width = "width", nsurrogates = "n_surrogates"),
                      "cross_correlation()")
  if (!is.null(old$width)) width <- old$width
  if (!is.null(old$n_surrogates)) n_surrogates <- old$n_surrogates
  layout <- pair_layout(train1, train2, extent = FALSE)
  max_lag <- check_positive(max_lag, "max_lag")
  nbins <- check_count(nbins, "nbins")
  signed <- check_flag(signed, "signed")
  bin_width <- if (signed) (max_lag + max_lag) / nbins else max_lag / nbins
  if (!is.finite(bin_width) || bin_width <= 0) {
    stop_input("`max_lag` (%s) over %d bins gives bins of width %s: choose fewer bins or another `max_lag`.",
               shown(max_lag), nbins, format(bin_width))
  }
  routine <- if (signed) "bin2_overlap" else "bin_overlap"
  binned <- lag_counts(routine, layout$trains[[1L]], layout$trains[[2L]], max_lag, nbins)
  counts <- binned$counts
  lines <- binned$lines
  edge <- edge_pairs(lines, nbins)
  counts[1L] <- counts[1L] + edge$first
  counts[nbins] <- counts[nbins] + edge$last
  warn_lines(edge$unplaced, "Pairs whose lag is not a number were not counted")

  breaks <- if (signed) -max_lag + (0:nbins) * bin_width else (0:nbins) * bin_width
  breaks[nbins + 1L] <- max_lag
  h <- new_histogram(counts, breaks,
                title = if (signed) "Cross-correlation" else "Cross-correlation (absolute lag)",
                xlab = if (signed) "lag (s)" else "absolute lag (s)", ylab = "pairs of spikes")
  histogram_null(h, train1, train2, max_lag, nbins, signed, null, width, n_surrogates,
                 level, rec_time, seed)
}

# The histogram `routine` counts for two checked trains, and the lines it printed. Trains
# short enough for one call, whose pairs would fit its budget were they to fire evenly, are
# counted by one call on the whole trains, with no copy and no count before it. Otherwise
# the first train is counted in pieces against the part of the second that their windows
# reach, each call short and each bin's count within the int range (see lag_pieces()). A
# bin past the int range comes back NA (the routines' counts stop there), and the pairs are
# then counted again in pieces cut by count.
lag_counts <- function(routine, x1, x2, max_lag, nbins,
                       spikes = budget("lags_spikes"), pairs = budget("lags_pairs"),
                       exact = FALSE) {
  n1 <- length(x1)
  n2 <- length(x2)
  if (!exact && n1 > 0L && n2 > 0L && n1 + n2 <= spikes &&
      (as.double(n1) * n2 <= pairs || even_pairs(x1, x2, 1, n1, 1, n2, max_lag) <= pairs / 8)) {
    call <- with_lines(.C(routine, x1, n1, x2, n2, max_lag, result = integer(nbins),
                          as.integer(nbins), NAOK = TRUE, PACKAGE = "Brivane"))
    if (anyNA(call$value$result)) {
      return(lag_counts(routine, x1, x2, max_lag, nbins, spikes, pairs, exact = TRUE))
    }
    return(list(counts = as.double(call$value$result), lines = call$lines))
  }
  pieces <- lag_pieces(x1, x2, max_lag, spikes, pairs, exact = exact)
  counts <- numeric(nbins)
  lines <- character()
  progress <- call_progress(nrow(pieces))
  for (k in seq_len(nrow(pieces))) {
    piece <- spike_run(x1, pieces[k, "from1"], pieces[k, "to1"])
    other <- spike_run(x2, pieces[k, "from2"], pieces[k, "to2"])
    call <- with_lines(.C(routine, piece, length(piece), other, length(other), max_lag,
                          result = integer(nbins), as.integer(nbins), NAOK = TRUE,
                          PACKAGE = "Brivane"))
    # A bin past the int range: the pieces were cut by estimate, so cut them by count.
    if (anyNA(call$value$result)) {
      return(lag_counts(routine, x1, x2, max_lag, nbins, spikes, pairs, exact = TRUE))
    }
    counts <- counts + call$value$result
    lines <- c(lines, call$lines)
    progress()
  }
  list(counts = counts, lines = lines)
}

# The pairs the routine reported instead of counting. Every pair it looks at has passed
# its window test, so its lag lies within `max_lag`: one reported with the index just
# below the first bin (-1) or just past the last (`nbins`) lies at that window edge, where
# rounding of the lag's bin quotient put it one bin out, and belongs to the edge bin.
# Only a lag that is not a number (index -2^31) cannot be placed.
edge_pairs <- function(lines, nbins) {
  if (!length(lines)) return(list(first = 0, last = 0, unplaced = character()))
  index <- suppressWarnings(as.double(sub("^bin2?:? ?number wrong \\S+ (-?[0-9]+).*$", "\\1",
                                          lines)))
  list(first = sum(index == -1, na.rm = TRUE), last = sum(index == nbins, na.rm = TRUE),
       unplaced = lines[is.na(index) | (index != -1 & index != nbins)])
}
