#' Responses to events: peri-stimulus time histograms, latency and reliability
#'
#' Counts every channel's spikes around each event (a stimulus, a trigger) in bins of
#' `binwidth` seconds over `window`, relative to the event, and tells per channel how soon
#' and how reliably it responds. The counts are exact: a spike at time s lies in the bin
#' from e + j * `binwidth` (included) to e + (j + 1) * `binwidth` (excluded) of the event
#' e, tested against those very times, so a spike on a bin's edge is never counted in the
#' bin beside it. The spikes around all events are found with [findInterval()] in one pass
#' per channel, so that thousands of channels and events take seconds.
#'
#' @section Latency and reliability:
#' The baseline is the rate of the channel's spikes in the `baseline` window before the
#' events (by default the part of `window` before 0), over all events. The latency is the
#' left edge of the first bin at or after 0 whose count, summed over the events, exceeds a
#' threshold:
#' * `criterion = "poisson"` (the default): the count that a Poisson process at the baseline
#'   rate exceeds in a bin with probability at most `alpha` divided by the number of bins
#'   after 0 (a Bonferroni bound, so that a channel that does not respond is given a latency
#'   with probability at most `alpha`);
#' * `criterion = "sd"`: the mean plus `k` standard deviations of the counts in the bins of
#'   the baseline window, bin by bin with no correction for the number of bins (a
#'   larger `k` for many bins).
#'
#' A channel no bin of which exceeds its threshold has latency `NA`. A channel that never
#' fires in the baseline has a threshold of 0, so that any spike after 0 is a response:
#' its reliability tells how much of one. The reliability is the share of events followed
#' by at least one spike in the `response` window (by default from 0 to the end of
#' `window`); the response rate is the channel's rate in that window over all events.
#'
#' Events whose windows reach beyond the recording's extent (for a recording, whose extent
#' is known) are left out with a warning, since their bins outside it would count as
#' silent.
#'
#' @param x A recording, or a list of spike trains (numeric vectors of spike times in
#'   seconds).
#' @param events The events' times in seconds: a numeric vector, or a data frame with a
#'   column `start` or `time`.
#' @param window The times around each event that are binned, `c(start, end)` in seconds
#'   relative to the event: `start` before or at 0, `end` after it, both whole numbers of
#'   `binwidth`.
#' @param binwidth The width of the bins, in seconds.
#' @param baseline The window before the events that gives each channel's baseline,
#'   `c(start, end)` in seconds relative to the event, ending at or before 0 and a whole
#'   number of bins long for `criterion = "sd"`; by default `c(window[1], 0)`.
#' @param response The window after the events in which the reliability and the response
#'   rate are counted, `c(start, end)` in seconds relative to the event; by default
#'   `c(0, window[2])`.
#' @param criterion `"poisson"` or `"sd"` (see Latency and reliability).
#' @param alpha For `criterion = "poisson"`: the probability with which a channel that does
#'   not respond is given a latency.
#' @param k For `criterion = "sd"`: the number of the baseline's standard deviations above
#'   its mean that a bin must exceed.
#' @param selected The channels counted, by position, name or as `TRUE`/`FALSE`; by
#'   default every one.
#' @return An object of class `brivane_peri_event`: a list with the table (`table`), the
#'   counts per channel and bin summed over the events (`counts`, a matrix of one row per
#'   channel), the bins' edges relative to the events (`breaks`), each channel's threshold
#'   in counts per bin (`threshold`), the events used and the settings.
#'   `as.data.frame()` gives one row per channel with the columns `channel`, `latency`
#'   (seconds), `reliability`, `baseline_rate` and `response_rate` (spikes per second).
#'   See [plot.brivane_peri_event()] for its figures.
#' @seealso [plot.brivane_peri_event()], [spike_counts()].
#' @examples
#' set.seed(1)
#' events <- seq(1, 100, by = 1)
#' responding <- sort(c(runif(200, 0, 101), events + 0.012))
#' silent <- sort(runif(200, 0, 101))
#' rec <- recording(list(a = responding, b = silent), rec_time = c(0, 101))
#' pe <- peri_event(rec, events, window = c(-0.5, 0.5), binwidth = 0.005)
#' pe
#' as.data.frame(pe)
#' plot(pe)
#' plot(pe, type = "raster", selected = "a")
#' @export
peri_event <- function(x, events, window = c(-0.5, 1), binwidth = 0.01, baseline = NULL,
                       response = NULL, criterion = c("poisson", "sd"), alpha = 0.001, k = 3,
                       selected = NULL) {
  layout <- train_layout(x, arg = "x", extent = inherits(x, "brivane_recording"))
  binwidth <- check_positive(binwidth, "binwidth")
  window <- check_relative(window, "window")
  if (window[1L] > 0 || window[2L] <= 0) {
    stop_input("`window` must start at or before 0 and end after it, not c(%s, %s).",
               format(window[1L]), format(window[2L]))
  }
  bins <- whole_bins(window, binwidth, "window")
  baseline <- if (is.null(baseline)) c(window[1L], 0) else check_relative(baseline, "baseline")
  if (baseline[2L] > 0) stop_input("`baseline` must end at or before 0, not at %s.", format(baseline[2L]))
  response <- if (is.null(response)) c(0, window[2L]) else check_relative(response, "response")
  criterion <- match_choice(criterion, c("poisson", "sd"), "criterion")
  alpha <- check_positive(alpha, "alpha")
  if (alpha >= 1) stop_input("`alpha` must lie between 0 and 1, not %s.", shown(alpha))
  k <- check_positive(k, "k")
  base_bins <- if (criterion == "sd") whole_bins(baseline, binwidth, "baseline")
  if (criterion == "sd" && diff(base_bins) < 2L) {
    stop_input("`baseline` must span at least two bins of `binwidth` for criterion = \"sd\".")
  }
  events <- event_times(events)
  events <- events_within(events, layout$rec_time,
                          c(min(window[1L], baseline[1L], response[1L]),
                            max(window[2L], baseline[2L], response[2L])))
  cells <- select_cells(selected, layout) %||% seq_len(layout$n)
  names <- layout$names %||% as.character(seq_len(layout$n))

  nb <- bins[2L] - bins[1L]
  n_events <- length(events)
  counts <- matrix(0, length(cells), nb)
  base_counts <- if (criterion == "sd") matrix(0, length(cells), diff(base_bins))
  baseline_spikes <- response_spikes <- hits <- numeric(length(cells))
  for (i in seq_along(cells)) {
    t <- layout$trains[[cells[i]]]
    counts[i, ] <- binned_around(t, events, bins, binwidth)
    if (criterion == "sd") base_counts[i, ] <- binned_around(t, events, base_bins, binwidth)
    baseline_spikes[i] <- sum(spikes_around(t, events, baseline))
    around <- spikes_around(t, events, response)
    response_spikes[i] <- sum(around)
    hits[i] <- sum(around > 0)
  }
  baseline_rate <- baseline_spikes / (n_events * diff(baseline))
  after <- which(seq.int(bins[1L], bins[2L] - 1L) >= 0L)
  threshold <- if (criterion == "poisson") {
    stats::qpois(1 - alpha / length(after), baseline_rate * n_events * binwidth)
  } else {
    rowMeans(base_counts) + k * apply(base_counts, 1L, stats::sd)
  }
  first <- vapply(seq_along(cells), function(i) {
    above <- after[counts[i, after] > threshold[i]]
    if (length(above)) above[1L] else NA_integer_
  }, integer(1))
  breaks <- seq.int(bins[1L], bins[2L]) * binwidth
  table <- data.frame(channel = names[cells], latency = breaks[first],
                      reliability = hits / n_events, baseline_rate = baseline_rate,
                      response_rate = response_spikes / (n_events * diff(response)),
                      stringsAsFactors = FALSE)
  dimnames(counts) <- list(names[cells], NULL)
  structure(list(table = table, counts = counts, breaks = breaks, threshold = threshold,
                 events = events, trains = layout$trains[cells],
                 settings = list(window = window, binwidth = binwidth, baseline = baseline,
                                 response = response, criterion = criterion, alpha = alpha,
                                 k = k)),
            class = "brivane_peri_event")
}

# A window relative to the events: two finite numbers in ascending order.
check_relative <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 2L || anyNA(x) || !all(is.finite(x))) {
    stop_input("`%s` must be two finite numbers, c(start, end), in seconds relative to the events, not %s.",
               arg, if (is.numeric(x)) sprintf("a vector of length %d", length(x)) else describe(x))
  }
  if (x[2L] <= x[1L]) {
    stop_input("`%s` must end after it starts, not c(%s, %s).", arg, format(x[1L]), format(x[2L]))
  }
  as.double(x)
}

# The window's ends as whole numbers of bins.
whole_bins <- function(window, binwidth, arg) {
  j <- window / binwidth
  if (any(abs(j - round(j)) > 1e-6 * pmax(1, abs(j)))) {
    stop_input("`%s` (c(%s, %s)) must start and end on whole numbers of `binwidth` (%s).", arg,
               format(window[1L]), format(window[2L]), format(binwidth))
  }
  as.integer(round(j))
}

event_times <- function(events) {
  if (is.data.frame(events)) {
    column <- intersect(c("start", "time"), names(events))
    if (!length(column)) {
      stop_input("`events`, a data frame, must have a column `start` or `time`; it has %s.",
                 paste(names(events), collapse = ", "))
    }
    events <- events[[column[1L]]]
  }
  if (!is.numeric(events) || !length(events)) {
    stop_input("`events` must be the events' times in seconds, not %s.", describe(events))
  }
  if (!all(is.finite(events))) {
    stop_input("`events` holds a time that is not a finite number at position %d.",
               which(!is.finite(events))[1L])
  }
  as.double(events)
}

# The events whose windows, `reach` relative to them, lie within the recording.
events_within <- function(events, rec_time, reach) {
  if (is.null(rec_time)) return(events)
  inside <- events + reach[1L] >= rec_time[1L] & events + reach[2L] <= rec_time[2L]
  if (!any(inside)) {
    stop_input("No event's window (%s to %s s around it) lies within the recording (%s to %s s).",
               format(reach[1L]), format(reach[2L]), format(rec_time[1L]), format(rec_time[2L]))
  }
  if (!all(inside)) {
    warning(sprintf("%d of %d events were left out: their windows reach beyond the recording (%s to %s s).",
                    sum(!inside), length(events), format(rec_time[1L]), format(rec_time[2L])),
            call. = FALSE)
  }
  events[inside]
}

# The positions in `t` of the spikes around each event, from the first at or after
# e + edges[1] to the last before e + edges[2], as the spikes before each of those times.
around_positions <- function(t, events, edges) {
  list(lo = findInterval(events + edges[1L], t, left.open = TRUE),
       hi = findInterval(events + edges[2L], t, left.open = TRUE))
}

# The number of spikes of `t` in window around each event.
spikes_around <- function(t, events, window) {
  p <- around_positions(t, events, window)
  p$hi - p$lo
}

# The spikes of `t` in the bins j * binwidth, bins[1] <= j < bins[2], around the events,
# summed over the events. Each spike's bin is found from its time relative to its event and
# then checked against the bin's edges in absolute time, where the rounding of the
# subtraction could have moved it by one.
binned_around <- function(t, events, bins, binwidth) {
  nb <- bins[2L] - bins[1L]
  p <- around_positions(t, events, bins * binwidth)
  n <- p$hi - p$lo
  if (!sum(n)) return(numeric(nb))
  s <- t[sequence(n, from = p$lo + 1L)]
  e <- rep(events, n)
  b <- pmin(pmax(floor((s - e) / binwidth) - bins[1L], 0), nb - 1)
  b <- b - (s < e + (bins[1L] + b) * binwidth)
  b <- b + (s >= e + (bins[1L] + b + 1) * binwidth)
  tabulate(pmin(pmax(b, 0), nb - 1) + 1L, nb)
}

# Methods ----

#' @rdname peri_event
#' @param row.names,optional Not used.
#' @param ... Not used; an argument given here is an error.
#' @export
as.data.frame.brivane_peri_event <- function(x, row.names = NULL, optional = FALSE, ...) {
  graphical_args(list(...), allowed = character(), fun = "as.data.frame() for responses to events")
  x$table
}

#' @rdname peri_event
#' @export
format.brivane_peri_event <- function(x, ...) {
  graphical_args(list(...), allowed = character(), fun = "format() for responses to events")
  s <- x$settings
  rule <- if (s$criterion == "poisson") {
    sprintf("above the Poisson threshold at the baseline rate (alpha = %s per channel)", format(s$alpha))
  } else {
    sprintf("above the baseline's mean + %s sd", format(s$k))
  }
  t <- x$table
  c(sprintf("Responses to %d events on %d channel%s: %s to %s s around them in bins of %s",
            length(x$events), nrow(t), if (nrow(t) == 1L) "" else "s", format(s$window[1L]),
            format(s$window[2L]), format_ms(s$binwidth)),
    sprintf("Baseline %s to %s s; latency: the first bin after 0 %s.", format(s$baseline[1L]),
            format(s$baseline[2L]), rule),
    sprintf("%d channel%s respond%s.", sum(!is.na(t$latency)),
            if (sum(!is.na(t$latency)) == 1L) "" else "s",
            if (sum(!is.na(t$latency)) == 1L) "s" else ""))
}

#' @rdname peri_event
#' @param n The number of channels printed: the responding ones first, soonest first.
#' @export
print.brivane_peri_event <- function(x, n = 10L, ...) {
  graphical_args(list(...), allowed = character(), fun = "print() for responses to events")
  n <- check_count(n, "n")
  cat(format(x), sep = "\n")
  t <- x$table
  order <- order(is.na(t$latency), t$latency, -t$reliability)
  shown <- t[utils::head(order, n), , drop = FALSE]
  shown$latency <- ifelse(is.na(shown$latency), "-", sprintf("%.1f ms", 1000 * shown$latency))
  shown$reliability <- round(shown$reliability, 3)
  shown$baseline_rate <- signif(shown$baseline_rate, 3)
  shown$response_rate <- signif(shown$response_rate, 3)
  print(shown, row.names = FALSE)
  if (nrow(t) > n) cat(sprintf("... and %d more channels.\n", nrow(t) - n))
  invisible(x)
}

#' Figures of responses to events
#'
#' `type = "psth"` draws a grid of peri-stimulus time histograms, one per channel, as
#' rates (spikes per second per event), with the baseline rate (dashed), the threshold a
#' bin must exceed (dotted) and the latency (red); `type = "raster"` draws each chosen
#' channel's spikes around every event, one row per event.
#'
#' @param x Responses to events, from [peri_event()].
#' @param type `"psth"` or `"raster"`.
#' @param selected The channels drawn, by position or name; by default the responding ones
#'   first, soonest first, up to 16 histograms or 4 rasters.
#' @param window The times shown, `c(start, end)` in seconds relative to the events; by
#'   default the whole window counted.
#' @param ... Graphical parameters (`main`, `col`, `cex`, ...).
#' @return `x`, invisibly.
#' @examples
#' set.seed(2)
#' events <- seq(1, 50, by = 0.5)
#' trains <- list(a = sort(c(runif(150, 0, 51), events + 0.02)), b = sort(runif(150, 0, 51)))
#' pe <- peri_event(trains, events, window = c(-0.2, 0.3), binwidth = 0.005)
#' plot(pe)
#' plot(pe, type = "raster", window = c(-0.05, 0.1))
#' @export
plot.brivane_peri_event <- function(x, type = c("psth", "raster"), selected = NULL,
                                    window = NULL, ...) {
  type <- match_choice(type, c("psth", "raster"), "type")
  args <- graphical_args(list(...), "plot() for responses to events")
  t <- x$table
  if (is.null(selected)) {
    order <- order(is.na(t$latency), t$latency, -t$response_rate)
    selected <- utils::head(order, if (type == "psth") 16L else 4L)
  } else {
    selected <- select_cells(selected, list(n = nrow(t), names = t$channel))
  }
  window <- if (is.null(window)) x$settings$window else check_relative(window, "window")
  n <- length(selected)
  cols <- ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / cols), cols), mar = c(3.8, 3.8, 2, 0.8),
                       mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(old))
  per_bin <- length(x$events) * x$settings$binwidth
  for (i in selected) {
    title <- args$main %||% sprintf("%s%s", t$channel[i], if (is.na(t$latency[i])) "" else
      sprintf(" (%.1f ms)", 1000 * t$latency[i]))
    if (type == "psth") {
      rate <- x$counts[i, ] / per_bin
      graphics::plot(NA, xlim = window, ylim = c(0, max(rate, x$threshold[i] / per_bin, 1e-9)),
                     xlab = "time from event (s)", ylab = "rate (Hz)", main = title,
                     cex.main = args$cex.main %||% 0.9)
      graphics::rect(x$breaks[-length(x$breaks)], 0, x$breaks[-1L], rate,
                     col = args$col %||% "grey40", border = NA)
      graphics::abline(h = t$baseline_rate[i], lty = 2, col = "steelblue")
      graphics::abline(h = x$threshold[i] / per_bin, lty = 3, col = "steelblue")
      graphics::abline(v = 0, col = "grey60")
      if (!is.na(t$latency[i])) graphics::abline(v = t$latency[i], col = "firebrick", lwd = 1.5)
    } else {
      train <- x$trains[[i]]
      p <- around_positions(train, x$events, window)
      counts <- p$hi - p$lo
      relative <- train[sequence(counts, from = p$lo + 1L)] - rep(x$events, counts)
      trial <- rep(seq_along(x$events), counts)
      graphics::plot(relative, trial, pch = args$pch %||% "|", cex = args$cex %||% 0.6,
                     col = args$col %||% "black", xlim = window,
                     ylim = c(0.5, length(x$events) + 0.5), xlab = "time from event (s)",
                     ylab = "event", main = title, cex.main = args$cex.main %||% 0.9)
      graphics::abline(v = 0, col = "grey60")
      if (!is.na(t$latency[i])) graphics::abline(v = t$latency[i], col = "firebrick")
    }
  }
  invisible(x)
}
