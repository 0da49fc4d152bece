#' Analyse a recording
#'
#' Runs the package's statistics over one recording and gathers what a first look at it
#' needs: a summary of its channels (spikes, firing rates, which channels are active), the
#' spike time tiling coefficient and the correlation index of every pair of channels, the
#' number of active channels per time bin, the cross-correlation of the most strongly
#' coupled pair, the pooled autocorrelation, and the tiling coefficient against the
#' distance between electrodes when the channels' positions are known. Each of these is a
#' view of the result that [plot()][plot.brivane_analysis()] draws and
#' [write_report()] writes out.
#'
#' A file is read by its name: a `.csv`, `.tsv` or `.txt` spike file, compressed or not
#' (`.gz`, `.bz2`, `.xz`), with [read_spikes()]. A recording given as a list of trains
#' without `rec_time` is taken to start at time 0 (or at its first spike, if that is
#' earlier) and to end at its last spike.
#'
#' A channel is active when it fires at `min_rate` or more. The summary of the tiling
#' coefficient (its mean and 90th percentile) is taken over the pairs of active channels,
#' whose coefficients are not dominated by the chance of a handful of spikes; the matrices
#' hold every pair.
#'
#' @param x A recording: a file name (see Details), or a list of spike trains as
#'   [read_spikes()] returns, one numeric vector of spike times in seconds per channel.
#' @param dt Half-width of the coincidence window of the tiling coefficient and the
#'   correlation index, in seconds.
#' @param binwidth Width of the time bins in which active channels are counted, in seconds.
#' @param significance Reserved for the significance of each pair's tiling coefficient;
#'   only `FALSE` is available in this version.
#' @param min_rate The firing rate, in Hz, from which a channel counts as active.
#' @param max_lag The largest lag of the cross-correlation histogram, in seconds; the
#'   autocorrelation reaches ten times as far.
#' @param rec_time The recording's start and end, `c(start, end)`, in seconds; by default
#'   the recording's own.
#' @param name The recording's name in printed output and figures; by default the file's
#'   name.
#' @param ... Not used.
#' @return An object of class `brivane_analysis`: a list with
#'   * `name`, `source` (the file, or `NA`), `rec_time`, and `settings` (the arguments);
#'   * `channels`: a data frame with one row per channel: `channel`, its position `x`, `y`
#'     in µm (`NA` where unknown), `n_spikes`, `rate` (Hz) and `active`;
#'   * `tiling` and `correlation`: the pair matrices of [tiling_matrix()] and
#'     [correlation_index()], with `NA` on their diagonals;
#'   * `pairs`: a data frame with one row per pair of channels: `cell1`, `cell2`, `tiling`,
#'     `correlation`, `distance` (µm, `NA` where unknown) and `active` (both channels
#'     active);
#'   * `activity`: the active channels per bin of `binwidth`, from [active_cells()];
#'   * `distance`: the mean tiling coefficient of active pairs per distance, or `NULL`;
#'   * `cross`, `autocorrelation`: histograms ([cross_correlation()], [autocorrelation()]);
#'   * `trains`: the spike trains, for the raster.
#'
#'   `print()` shows the summary and the most strongly coupled pairs; `summary()` gives the
#'   figures of the recording as one row; `as.data.frame()` its channels or pairs;
#'   `plot()` its figures.
#' @seealso [analyse_recordings()] for a folder of recordings, [write_report()].
#' @examples
#' path <- system.file("extdata", "mea60.csv.gz", package = "Brivane")
#' a <- analyse_recording(path)
#' a
#' head(as.data.frame(a, what = "pairs"))
#' plot(a, which = "tiling")
#' @export
analyse_recording <- function(x, dt = 0.005, binwidth = 0.1, significance = FALSE,
                              min_rate = 0.1, max_lag = 0.05, rec_time = NULL, name = NULL,
                              ...) {
  dt <- check_positive(dt, "dt")
  binwidth <- check_positive(binwidth, "binwidth")
  min_rate <- check_rate(min_rate, "min_rate")
  max_lag <- check_positive(max_lag, "max_lag")
  if (check_flag(significance, "significance")) {
    stop_input("`significance = TRUE` needs pair_significance(), which this version of Brivane does not have.")
  }
  input <- analysis_input(x, rec_time, name)
  layout <- input$layout
  settings <- list(dt = dt, binwidth = binwidth, significance = significance,
                   min_rate = min_rate, max_lag = max_lag)

  channels <- channel_view(layout, input$channels, min_rate)
  tiling <- tiling_matrix(layout$trains, dt = dt, rec_time = layout$rec_time)
  correlation <- correlation_index(layout$trains, dt = dt, rec_time = layout$rec_time)
  pairs <- pair_view(tiling, correlation, channels)
  analysis <- list(
    name = input$name, source = input$source, rec_time = layout$rec_time,
    settings = settings, channels = channels, tiling = tiling, correlation = correlation,
    pairs = pairs,
    activity = active_cells(layout$trains, binwidth = binwidth, rec_time = layout$rec_time),
    distance = distance_view(pairs),
    cross = cross_view(layout, pairs, max_lag),
    autocorrelation = autocorrelation(layout$trains, max_lag = 10 * max_lag, nbins = 100L),
    trains = layout$trains
  )
  structure(analysis, class = "brivane_analysis")
}

# A rate: a number of zero or more.
check_rate <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x < 0) {
    stop_input("`%s` must be a number of zero or more, not %s.", arg, shown(x))
  }
  as.double(x)
}

# What analyse_recording() needs of its input, whatever form it came in: the layout (over
# the recording's extent), the channels with their positions, the name and the source file.
analysis_input <- function(x, rec_time, name) {
  source <- NA_character_
  if (is.character(x)) {
    source <- x
    x <- read_recording(x)
  }
  if (is.null(name)) name <- if (is.na(source)) "recording" else basename(source)
  if (!is.character(name) || length(name) != 1L || is.na(name)) {
    stop_input("`name` must be one character string, not %s.", shown(name))
  }
  if (inherits(x, "brivane_recording")) {
    layout <- train_layout(x, rec_time, arg = "x")
    channels <- x$channels
  } else {
    if (!is.list(x) || is.data.frame(x)) {
      stop_input("`x` must be a recording, a list of spike trains or a file name, not %s.",
                 describe(x))
    }
    layout <- train_layout(x, extent = FALSE, arg = "x")
    if (is.null(rec_time)) {
      spikes <- layout$spikes
      if (length(spikes)) rec_time <- c(min(0, spikes), max(spikes))
    }
    layout <- train_layout(layout$trains, rec_time, arg = "x")
    channels <- data.frame(name = layout$names %||% character(layout$n))
  }
  if (is.null(layout$names)) {
    layout$names <- sprintf("cell%d", seq_len(layout$n))
    names(layout$trains) <- layout$names
  }
  if (!length(layout$spikes)) {
    stop_input("The recording %s holds no spikes.",
               if (is.na(source)) sprintf("'%s'", name) else sprintf("'%s'", source))
  }
  list(layout = layout, channels = channels, name = name, source = source)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Reads a recording by its file name: a spike file by its extension.
read_recording <- function(path) {
  if (length(path) != 1L || is.na(path) || !nzchar(path)) {
    stop_input("A recording's file name must be one character string, not %s.", shown(path))
  }
  if (!file.exists(path)) stop_input("There is no file or folder '%s'.", path)
  kind <- recording_kind(path)
  if (is.na(kind)) {
    stop_input("'%s' is not a recording Brivane reads: give a .csv, .tsv or .txt spike file (compressed or not).",
               path)
  }
  read_spikes(path)
}

# The kind of recording a path names, by its extension: "spikes", or NA.
recording_kind <- function(path) {
  if (dir.exists(path)) return(NA_character_)
  if (grepl("\\.(csv|tsv|txt)(\\.(gz|bz2|xz))?$|\\.gz$", path, ignore.case = TRUE)) {
    return("spikes")
  }
  NA_character_
}

# The channels' table: name, position, spikes, rate and whether each is active.
channel_view <- function(layout, channels, min_rate) {
  duration <- diff(layout$rec_time)
  position <- function(what) {
    if (!is.null(channels[[what]]) && nrow(channels) == layout$n) {
      as.double(channels[[what]])
    } else {
      rep(NA_real_, layout$n)
    }
  }
  rate <- layout$counts / duration
  data.frame(channel = layout$names, x = position("x"), y = position("y"),
             n_spikes = layout$counts, rate = rate, active = rate >= min_rate,
             stringsAsFactors = FALSE)
}

# One row per pair of channels (the upper triangle), in column order of the matrix.
pair_view <- function(tiling, correlation, channels) {
  n <- nrow(channels)
  upper <- which(upper.tri(tiling), arr.ind = TRUE)
  upper <- upper[order(upper[, 1L], upper[, 2L]), , drop = FALSE]
  i <- upper[, 1L]
  j <- upper[, 2L]
  distance <- sqrt((channels$x[i] - channels$x[j])^2 + (channels$y[i] - channels$y[j])^2)
  data.frame(cell1 = channels$channel[i], cell2 = channels$channel[j],
             tiling = tiling[upper], correlation = correlation[upper],
             distance = if (n) distance else numeric(),
             active = channels$active[i] & channels$active[j],
             stringsAsFactors = FALSE)
}

# The mean tiling coefficient of the active pairs at each distance: at each distance where
# the electrodes lie on a grid (few distinct distances), else in 20 bins of equal width.
distance_view <- function(pairs) {
  known <- pairs$active & is.finite(pairs$distance) & is.finite(pairs$tiling)
  if (!any(known)) return(NULL)
  d <- pairs$distance[known]
  value <- pairs$tiling[known]
  levels <- sort(unique(round(d, 6)))
  if (length(levels) <= 40L) {
    group <- match(round(d, 6), levels)
    centre <- levels
  } else {
    edges <- seq(min(d), max(d), length.out = 21L)
    group <- findInterval(d, edges, rightmost.closed = TRUE)
    centre <- (edges[-1L] + edges[-21L]) / 2
  }
  groups <- sort(unique(group))
  data.frame(distance = centre[groups],
             mean_tiling = vapply(groups, function(g) mean(value[group == g]), numeric(1)),
             n_pairs = vapply(groups, function(g) sum(group == g), integer(1)))
}

# The cross-correlation of the active pair with the largest tiling coefficient, the
# later-named channel's spikes against the earlier-named one's; NULL without such a pair.
cross_view <- function(layout, pairs, max_lag) {
  coupled <- which(pairs$active & is.finite(pairs$tiling))
  if (!length(coupled)) return(NULL)
  best <- coupled[which.max(pairs$tiling[coupled])]
  cells <- c(pairs$cell1[best], pairs$cell2[best])
  histogram <- cross_correlation(layout$trains[[cells[1L]]], layout$trains[[cells[2L]]],
                                 max_lag = max_lag, nbins = 100L)
  histogram$cells <- cells
  histogram$tiling <- pairs$tiling[best]
  histogram
}

# The figures of a recording as one row: what summary() shows and a batch tabulates.
analysis_row <- function(x) {
  ch <- x$channels
  active_pairs <- x$pairs$tiling[x$pairs$active & is.finite(x$pairs$tiling)]
  quantile_or_na <- function(v, p) if (length(v)) unname(stats::quantile(v, p)) else NA_real_
  list(
    name = x$name,
    n_channels = nrow(ch),
    n_active = sum(ch$active),
    n_spikes = sum(as.double(ch$n_spikes)),
    start = x$rec_time[1L],
    end = x$rec_time[2L],
    duration = diff(x$rec_time),
    mean_rate = mean(ch$rate),
    mean_active_rate = if (any(ch$active)) mean(ch$rate[ch$active]) else NA_real_,
    n_active_pairs = length(active_pairs),
    tiling_mean = if (length(active_pairs)) mean(active_pairs) else NA_real_,
    tiling_p90 = quantile_or_na(active_pairs, 0.9),
    correlation_mean = {
      ci <- x$pairs$correlation[x$pairs$active & is.finite(x$pairs$correlation)]
      if (length(ci)) mean(ci) else NA_real_
    },
    peak_active = max(x$activity$counts),
    dt = x$settings$dt,
    binwidth = x$settings$binwidth
  )
}

#' @rdname analyse_recording
#' @param object,x An analysis, from `analyse_recording()`.
#' @export
summary.brivane_analysis <- function(object, ...) {
  structure(analysis_row(object), class = "summary.brivane_analysis")
}

#' @export
print.summary.brivane_analysis <- function(x, ...) {
  cat(sprintf("Recording %s: %d channels (%d active), %s spikes, %.1f s\n", x$name,
              x$n_channels, x$n_active, format(x$n_spikes, big.mark = ","), x$duration))
  cat(sprintf("Mean firing rate %.2f Hz; tiling coefficient (dt = %s) over %s active pairs: mean %s, 90th percentile %s\n",
              x$mean_rate, format_ms(x$dt), format(x$n_active_pairs, big.mark = ","),
              format_value(x$tiling_mean), format_value(x$tiling_p90)))
  invisible(x)
}

#' @rdname analyse_recording
#' @param top How many of the most strongly coupled pairs to show.
#' @export
print.brivane_analysis <- function(x, top = 5L, ...) {
  ch <- x$channels
  n <- nrow(ch)
  row <- analysis_row(x)
  cat(sprintf("Recording: %s\n", x$name))
  cat(sprintf("%d channels (%d active, at least %s Hz), %s spikes, %.1f s (%.2f to %.2f s)\n",
              n, row$n_active, format(x$settings$min_rate), format(row$n_spikes, big.mark = ","),
              row$duration, row$start, row$end))
  cat(sprintf("Mean firing rate: %.2f Hz per channel (from %.2f Hz in %s to %.2f Hz in %s)\n",
              row$mean_rate, min(ch$rate), ch$channel[which.min(ch$rate)], max(ch$rate),
              ch$channel[which.max(ch$rate)]))
  cat(sprintf("Tiling coefficient over %s pairs of active channels: mean %s, 90th percentile %s\n",
              format(row$n_active_pairs, big.mark = ","), format_value(row$tiling_mean),
              format_value(row$tiling_p90)))
  show_pairs <- function(column, what) {
    best <- strongest_pairs(x$pairs, column, top)
    cat(sprintf("\nMost strongly correlated pairs by %s (dt = %s):\n", what,
                format_ms(x$settings$dt)))
    for (i in seq_len(nrow(best))) {
      cat(sprintf("  %-8s %-8s %8.3f\n", best$cell1[i], best$cell2[i], best[[column]][i]))
    }
  }
  show_pairs("tiling", "tiling coefficient")
  show_pairs("correlation", "correlation index")
  if (!is.null(x$distance)) {
    d <- x$distance
    shown <- unique(round(seq(1, nrow(d), length.out = min(5L, nrow(d)))))
    cat("\nTiling coefficient against distance (mean over active pairs):\n")
    cat(sprintf("  %6.0f um  %6.3f  (%d pairs)\n", d$distance[shown], d$mean_tiling[shown],
                d$n_pairs[shown]), sep = "")
  }
  cat(sprintf("\nActive channels per %s bin: at most %d of %d\n",
              format_ms(x$settings$binwidth), row$peak_active, n))
  invisible(x)
}

# The `top` pairs with the largest finite `column`, largest first.
strongest_pairs <- function(pairs, column, top) {
  finite <- which(is.finite(pairs[[column]]))
  best <- finite[order(pairs[[column]][finite], decreasing = TRUE)]
  pairs[utils::head(best, top), , drop = FALSE]
}

format_ms <- function(seconds) sprintf("%s ms", format(seconds * 1000, digits = 6))

format_value <- function(x, digits = 3L) {
  if (is.na(x)) "NA" else formatC(x, format = "f", digits = digits)
}

#' @rdname analyse_recording
#' @param row.names,optional Not used.
#' @param what `"channels"` for one row per channel, `"pairs"` for one row per pair of
#'   channels.
#' @export
as.data.frame.brivane_analysis <- function(x, row.names = NULL, optional = FALSE,
                                           what = c("channels", "pairs"), ...) {
  what <- match.arg(what)
  x[[what]]
}
