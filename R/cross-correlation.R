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

