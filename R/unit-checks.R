#' Checks of sorted units: refractory-period violations and autocorrelograms
#'
#' The checks a lab runs first on the units a spike sorter gives: how often each unit fires
#' twice within the refractory period, which a single neuron cannot do (so that the share
#' of such intervals tells how much of the unit is contamination from other cells), and its
#' autocorrelogram, whose dip around 0 shows the refractory period.
#'
#' A violation is an interval between successive spikes shorter than `refractory`, two
#' spikes at the same time (a spike detected twice) included. The autocorrelogram of a train counts the intervals
#' from each spike to every later spike of the same train up to `max_lag`, in bins of
#' `binwidth` from 0: a bin holds the intervals from its lower edge up to but not including
#' its upper edge.
#'
#' @param x A recording, or a list of spike trains (numeric vectors of spike times in
#'   seconds).
#' @param refractory The refractory period, in seconds.
#' @param max_lag The longest interval of the autocorrelograms, in seconds: a whole number
#'   of `binwidth`.
#' @param binwidth The width of the autocorrelograms' bins, in seconds.
#' @return An object of class `brivane_unit_checks`. `as.data.frame()` gives one row per
#'   channel: `channel`, `n_spikes`, `rate` (spikes per second over the recording's
#'   extent), `violations` (the number of intervals shorter than `refractory`) and
#'   `violation_share` (their share of the channel's intervals; `NA` for fewer than two
#'   spikes). The autocorrelograms are `x$autocorrelograms`, a matrix of one row per
#'   channel and one column per bin, whose edges are `x$breaks` (seconds). See
#'   [plot.brivane_unit_checks()].
#' @seealso [autocorrelation()] for the histogram pooled over all trains.
#' @examples
#' set.seed(1)
#' clean <- cumsum(0.002 + rexp(500, 10))
#' contaminated <- sort(c(clean, runif(50, 0, max(clean))))
#' checks <- unit_checks(list(clean = clean, contaminated = contaminated))
#' checks
#' as.data.frame(checks)
#' plot(checks)
#' @export
unit_checks <- function(x, refractory = 0.0015, max_lag = 0.05, binwidth = 0.001) {
  layout <- train_layout(x, arg = "x")
  refractory <- check_positive(refractory, "refractory")
  max_lag <- check_positive(max_lag, "max_lag")
  binwidth <- check_positive(binwidth, "binwidth")
  nb <- whole_bins(c(0, max_lag), binwidth, "max_lag")[2L]
  if (nb < 1L) stop_input("`max_lag` (%s) must be at least one `binwidth` (%s).", shown(max_lag), shown(binwidth))
  breaks <- seq.int(0L, nb) * binwidth
  n_spikes <- layout$counts
  violations <- vapply(layout$trains, function(t) {
    if (length(t) < 2L) return(0)
    sum(diff(t) < refractory)
  }, numeric(1), USE.NAMES = FALSE)
  intervals <- pmax(0, n_spikes - 1)
  acg <- matrix(0, layout$n, nb)
  for (i in seq_len(layout$n)) acg[i, ] <- train_lag_counts(layout$trains[[i]], breaks)
  names <- layout$names %||% as.character(seq_len(layout$n))
  dimnames(acg) <- list(names, NULL)
  duration <- diff(layout$rec_time)
  table <- data.frame(channel = names, n_spikes = n_spikes, rate = n_spikes / duration,
                      violations = violations,
                      violation_share = ifelse(intervals > 0, violations / pmax(intervals, 1), NA_real_),
                      stringsAsFactors = FALSE)
  structure(list(table = table, autocorrelograms = acg, breaks = breaks,
                 settings = list(refractory = refractory, max_lag = max_lag,
                                 binwidth = binwidth, rec_time = layout$rec_time)),
            class = "brivane_unit_checks")
}

# The intervals from each spike of `t` to every later spike, binned by `breaks` (from 0,
# each bin closed below); the k-th differences are taken while any is shorter than the
# last edge, so a train is read once per lag order it reaches.
train_lag_counts <- function(t, breaks) {
  nb <- length(breaks) - 1L
  counts <- numeric(nb)
  top <- breaks[nb + 1L]
  n <- length(t)
  k <- 1L
  while (k < n) {
    d <- t[(k + 1L):n] - t[seq_len(n - k)]
    d <- d[d < top]
    if (!length(d)) break
    counts <- counts + tabulate(findInterval(d, breaks), nb)
    k <- k + 1L
  }
  counts
}

# Methods ----

#' @rdname unit_checks
#' @param row.names,optional Not used.
#' @param ... Not used; an argument given here is an error.
#' @export
as.data.frame.brivane_unit_checks <- function(x, row.names = NULL, optional = FALSE, ...) {
  graphical_args(list(...), allowed = character(), fun = "as.data.frame() for unit checks")
  x$table
}

#' @rdname unit_checks
#' @param n The number of channels printed, those with the largest share of violations
#'   first.
#' @export
print.brivane_unit_checks <- function(x, n = 10L, ...) {
  graphical_args(list(...), allowed = character(), fun = "print() for unit checks")
  n <- check_count(n, "n")
  t <- x$table
  s <- x$settings
  cat(sprintf("Unit checks of %d channel%s: refractory period %s, autocorrelograms to %s in bins of %s\n",
              nrow(t), if (nrow(t) == 1L) "" else "s", format_ms(s$refractory),
              format_ms(s$max_lag), format_ms(s$binwidth)))
  cat(sprintf("%d channel%s with violations; %d with more than 1%% of intervals.\n",
              sum(t$violations > 0), if (sum(t$violations > 0) == 1L) "" else "s",
              sum(t$violation_share > 0.01, na.rm = TRUE)))
  worst <- worst_units(t)
  shown <- t[utils::head(worst, n), , drop = FALSE]
  shown$rate <- signif(shown$rate, 3)
  shown$violation_share <- signif(shown$violation_share, 3)
  print(shown, row.names = FALSE)
  if (nrow(t) > n) cat(sprintf("... and %d more channels.\n", nrow(t) - n))
  invisible(x)
}

# The channels from the largest share of violations down, then the most violations.
worst_units <- function(t) {
  share <- ifelse(is.na(t$violation_share), -1, t$violation_share)
  order(-share, -t$violations, -t$n_spikes)
}

#' Autocorrelograms of sorted units
#'
#' Draws a grid of the channels' autocorrelograms, lags in milliseconds, the worst
#' channels (by their share of refractory-period violations) first, with the refractory
#' period shaded.
#'
#' @param x Unit checks, from [unit_checks()].
#' @param n The number of panels: at most 25.
#' @param selected The channels drawn instead, by position or name.
#' @param ... Graphical parameters (`col`, `border`, `cex.main`, ...).
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' trains <- lapply(1:6, function(i) cumsum(0.001 * i + rexp(400, 20)))
#' plot(unit_checks(trains), n = 6)
#' @export
plot.brivane_unit_checks <- function(x, n = 16L, selected = NULL, ...) {
  args <- graphical_args(list(...), "plot() for unit checks")
  n <- check_count(n, "n")
  if (n > 25L) stop_input("`n` must be at most 25 panels, not %s.", shown(n))
  t <- x$table
  cells <- if (is.null(selected)) {
    utils::head(worst_units(t), n)
  } else {
    select_cells(selected, list(n = nrow(t), names = t$channel))
  }
  k <- length(cells)
  cols <- ceiling(sqrt(k))
  old <- graphics::par(mfrow = c(ceiling(k / cols), cols), mar = c(3.4, 3.4, 2, 0.6),
                       mgp = c(2, 0.6, 0))
  on.exit(graphics::par(old))
  ms <- 1000 * x$breaks
  for (i in cells) {
    counts <- x$autocorrelograms[i, ]
    graphics::plot(NA, xlim = range(ms), ylim = c(0, max(counts, 1)), xlab = "lag (ms)",
                   ylab = "intervals",
                   main = sprintf("%s: %s%% < %s ms", t$channel[i],
                                  format(signif(100 * t$violation_share[i], 2)),
                                  format(1000 * x$settings$refractory)),
                   cex.main = args$cex.main %||% 0.85)
    graphics::rect(0, 0, 1000 * x$settings$refractory, max(counts, 1), col = "mistyrose",
                   border = NA)
    graphics::rect(ms[-length(ms)], 0, ms[-1L], counts, col = args$col %||% "grey35",
                   border = args$border %||% NA)
  }
  invisible(x)
}
