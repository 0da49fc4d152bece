#' Analyse a recording
#'
#' Runs the package's statistics over one recording and gathers what a first look at it
#' needs: a summary of its channels (spikes, firing rates, which channels are active), the
#' spike time tiling coefficient and the correlation index of every pair of channels, the
#' number of active channels per time bin, the bursts of every channel and the network
#' bursts, the cross-correlation of the most strongly
#' coupled pair, the pooled autocorrelation, and the tiling coefficient against the
#' distance between electrodes when the channels' positions are known. Each of these is a
#' view of the result that [plot()][plot.brivane_analysis()] draws and
#' [write_report()] writes out.
#'
#' A file is read by its name: a `.csv`, `.tsv` or `.txt` spike file, compressed or not
#' (`.gz`, `.bz2`, `.xz`), with [read_spikes()]; an `.nwb` file with [read_nwb_units()];
#' a phy folder (one holding `spike_times.npy`) with [read_phy()]. A recording given as a list of trains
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
#'   For the methods, an analysis from `analyse_recording()`.
#' @param dt Half-width of the coincidence window of the tiling coefficient and the
#'   correlation index, in seconds.
#' @param binwidth Width of the time bins in which active channels are counted, in seconds.
#' @param significance `TRUE`, or a number of surrogates, to test each pair of active
#'   channels' tiling coefficient against surrogates of the recording
#'   ([pair_significance()], circular shifts; `TRUE` draws 1000): the pairs table then
#'   holds each pair's `z`, `p` and `p_adjusted`. It costs a tiling-coefficient matrix per
#'   surrogate, about 50 ms for 60 channels, so 1000 surrogates take about a minute on one
#'   core (the surrogates run on the workers of the current plan). `FALSE` (the default)
#'   tests nothing.
#' @param min_rate The firing rate, in Hz, from which a channel counts as active.
#' @param max_lag The largest lag of the cross-correlation histogram, in seconds; the
#'   autocorrelation reaches ten times as far.
#' @param positions The electrodes' positions, for a recording that does not carry them: a
#'   data frame with one row per channel, its name in `channel` and its position in µm in
#'   `x` and `y`. They replace the recording's own; channels missing from it have none.
#' @param rec_time The recording's start and end, `c(start, end)`, in seconds; by default
#'   the recording's own.
#' @param name The recording's name in printed output and figures; by default the file's
#'   name.
#' @param ... Arguments of the burst detection, [detect_bursts()]: its `method` and that
#'   method's parameters.
#' @return An object of class `brivane_analysis`: a list with
#'   * `name`, `source` (the file, or `NA`), `rec_time`, and `settings` (the arguments);
#'   * `channels`: a data frame with one row per channel: `channel`, its position `x`, `y`
#'     in µm (`NA` where unknown), `n_spikes`, `rate` (Hz), `active`, and its bursts:
#'     `n_bursts`, `bursts_per_min` and `share_in_bursts` (the share of its spikes in
#'     bursts);
#'   * `tiling` and `correlation`: the pair matrices of [tiling_matrix()] and
#'     [correlation_index()], with `NA` on their diagonals;
#'   * `pairs`: a data frame with one row per pair of channels: `cell1`, `cell2`, `tiling`,
#'     `correlation`, `distance` (µm, `NA` where unknown), `active` (both channels
#'     active) and, with `significance`, `null_mean`, `z`, `p` and `p_adjusted`;
#'   * `activity`: the active channels per bin of `binwidth`, from [active_cells()];
#'   * `bursts`: every channel's bursts, from [detect_bursts()] with the arguments in
#'     `...`; `network_bursts`: the runs of bins of `binwidth` in which at least half of
#'     the channels fire, from [network_bursts()];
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
                              min_rate = 0.1, max_lag = 0.05, positions = NULL,
                              rec_time = NULL, name = NULL, ...) {
  dt <- check_positive(dt, "dt")
  binwidth <- check_positive(binwidth, "binwidth")
  min_rate <- check_rate(min_rate, "min_rate")
  max_lag <- check_positive(max_lag, "max_lag")
  surrogates <- check_significance(significance)
  positions <- check_positions(positions)
  input <- analysis_input(x, rec_time, name)
  layout <- input$layout
  settings <- list(dt = dt, binwidth = binwidth, significance = surrogates,
                   min_rate = min_rate, max_lag = max_lag, positions = positions)

  bursts <- burst_view(layout, list(...))
  channels <- channel_view(layout, input$channels, min_rate, bursts, positions)
  tiling <- tiling_matrix(layout$trains, dt = dt, rec_time = layout$rec_time)
  correlation <- correlation_index(layout$trains, dt = dt, rec_time = layout$rec_time)
  pairs <- significance_view(pair_view(tiling, correlation, channels), layout, dt,
                             surrogates)
  analysis <- list(
    name = input$name, source = input$source, rec_time = layout$rec_time,
    settings = settings, channels = channels, tiling = tiling, correlation = correlation,
    pairs = pairs,
    activity = active_cells(layout$trains, binwidth = binwidth, rec_time = layout$rec_time),
    bursts = bursts, network_bursts = network_view(layout, binwidth),
    distance = distance_view(pairs),
    cross = cross_view(layout, pairs, max_lag),
    autocorrelation = autocorrelation(layout$trains, max_lag = 10 * max_lag, nbins = 100L),
    trains = layout$trains
  )
  structure(analysis, class = "brivane_analysis")
}

# The number of surrogates `significance` asks for: 0 for FALSE (or 0), 1000 for TRUE.
check_significance <- function(x) {
  if (is.logical(x)) return(if (check_flag(x, "significance")) 1000L else 0L)
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || x != round(x)) {
    stop_input("`significance` must be TRUE, FALSE or a number of surrogates, not %s.",
               shown(x))
  }
  if (x == 0) 0L else check_count(x, "significance")
}

# The electrodes' positions: NULL, or a data frame of `channel` (or `name`), `x` and `y`.
check_positions <- function(positions) {
  if (is.null(positions)) return(NULL)
  if (!is.data.frame(positions)) {
    stop_input("`positions` must be a data frame with the columns `channel`, `x` and `y`, not %s.",
               describe(positions))
  }
  if (is.null(positions$channel)) positions$channel <- positions$name
  if (is.null(positions$channel) || !is.numeric(positions$x) || !is.numeric(positions$y)) {
    stop_input("`positions` must have a column `channel` (or `name`) and numeric columns `x` and `y`.")
  }
  channel <- as.character(positions$channel)
  if (anyNA(channel) || anyDuplicated(channel)) {
    stop_input("`positions` names channel '%s' %s.", channel[which(is.na(channel) |
                 duplicated(channel))[1L]], if (anyNA(channel)) "or NA" else "twice")
  }
  data.frame(channel = channel, x = as.double(positions$x), y = as.double(positions$y),
             stringsAsFactors = FALSE)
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
    if (!is.null(x$unit) && !identical(x$unit, "s")) {
      stop_input("The recording's times are in %s; analyse_recording() takes them in seconds (the file readers return seconds).",
                 x$unit)
    }
    layout <- train_layout(x, rec_time, arg = "x")
    channels <- x$channels
  } else {
    if (!is.list(x) || is.data.frame(x)) {
      stop_input("`x` must be a recording, a list of spike trains or a file name, not %s.",
                 describe(x))
    }
    layout <- train_layout(x, extent = FALSE, arg = "x")
    if (length(layout$spikes)) {
      if (is.null(rec_time)) rec_time <- c(min(0, layout$spikes), max(layout$spikes))
      layout <- train_layout(layout$trains, rec_time, arg = "x")
    }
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

# Reads a recording by its file name: a spike file or an NWB file by its extension, a phy
# folder by its spike_times.npy.
read_recording <- function(path) {
  if (length(path) != 1L || is.na(path) || !nzchar(path)) {
    stop_input("A recording's file name must be one character string, not %s.", shown(path))
  }
  if (!file.exists(path)) stop_input("There is no file or folder '%s'.", path)
  kind <- recording_kind(path)
  if (is.na(kind)) {
    stop_input("'%s' is not a recording Brivane reads: give a .csv, .tsv or .txt spike file (compressed or not), an .nwb file or a phy folder.",
               path)
  }
  switch(kind, spikes = read_spikes(path), nwb = read_nwb_units(path), phy = read_phy(path))
}

# The kind of recording a path names: "spikes" (a text file of spikes), "nwb", "phy" (a
# folder with spike_times.npy), or NA.
recording_kind <- function(path) {
  if (dir.exists(path)) {
    return(if (file.exists(file.path(path, "spike_times.npy"))) "phy" else NA_character_)
  }
  if (grepl("\\.nwb$", path, ignore.case = TRUE)) return("nwb")
  if (grepl("\\.(csv|tsv|txt)(\\.(gz|bz2|xz))?$|\\.gz$", path, ignore.case = TRUE)) {
    return("spikes")
  }
  NA_character_
}

# The bursts of every channel, found by detect_bursts() with the arguments `args` (its
# method and parameters).
burst_view <- function(layout, args) {
  do.call(detect_bursts, c(list(layout$trains, rec_time = layout$rec_time), args))
}

# The network bursts: runs of time bins in which at least half of the channels fire, the
# bins of the active-channel counts the raster shows.
network_view <- function(layout, binwidth) {
  network_bursts(layout$trains, binwidth = binwidth, rec_time = layout$rec_time)
}

# The channels' table: name, position, spikes, rate, whether each is active and, with
# bursts, each channel's bursts per minute and share of its spikes in bursts.
channel_view <- function(layout, channels, min_rate, bursts = NULL, positions = NULL) {
  duration <- diff(layout$rec_time)
  position <- function(what) {
    if (!is.null(positions)) return(positions[[what]][match(layout$names, positions$channel)])
    if (!is.null(channels[[what]]) && nrow(channels) == layout$n) {
      as.double(channels[[what]])
    } else {
      rep(NA_real_, layout$n)
    }
  }
  rate <- layout$counts / duration
  table <- data.frame(channel = layout$names, x = position("x"), y = position("y"),
                      n_spikes = layout$counts, rate = rate, active = rate >= min_rate,
                      stringsAsFactors = FALSE)
  if (!is.null(bursts)) {
    per_channel <- summary(bursts)
    at <- match(table$channel, per_channel$channel)
    table$n_bursts <- per_channel$n_bursts[at]
    table$bursts_per_min <- per_channel$bursts_per_min[at]
    table$share_in_bursts <- per_channel$share_in_bursts[at]
  }
  table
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

# The pairs table with each pair of active channels tested against `surrogates`
# surrogates (none for 0): its null mean, z, p and adjusted p; NA for pairs not tested.
significance_view <- function(pairs, layout, dt, surrogates) {
  if (!surrogates) return(pairs)
  tested <- which(pairs$active)
  pairs[c("null_mean", "z", "p", "p_adjusted")] <- NA_real_
  if (!length(tested)) return(pairs)
  sig <- pair_significance(layout$trains, "tiling", dt = dt, n = surrogates,
                           pairs = cbind(pairs$cell1[tested], pairs$cell2[tested]),
                           rec_time = layout$rec_time)
  at <- match(paste(pairs$cell1[tested], pairs$cell2[tested]), paste(sig$cell1, sig$cell2))
  for (column in c("null_mean", "z", "p", "p_adjusted")) {
    pairs[[column]][tested] <- sig[[column]][at]
  }
  pairs
}

# The mean tiling coefficient of the active pairs at each distance: at each distinct
# distance where there are few of them (electrodes on a small grid), else in bins as wide
# as the shortest distance (the electrodes' pitch) centred on its multiples, else in 20
# bins of equal width.
distance_view <- function(pairs) {
  known <- pairs$active & is.finite(pairs$distance) & is.finite(pairs$tiling)
  if (!any(known)) return(NULL)
  d <- pairs$distance[known]
  value <- pairs$tiling[known]
  levels <- sort(unique(round(d, 6)))
  pitch <- min(d[d > 0], Inf)
  if (length(levels) <= 40L) {
    group <- match(round(d, 6), levels)
    centre <- levels
    each <- TRUE
  } else if (is.finite(pitch) && max(d) / pitch <= 60) {
    group <- as.integer(round(d / pitch)) + 1L
    centre <- (seq_len(max(group)) - 1L) * pitch
    each <- FALSE
  } else {
    edges <- seq(min(d), max(d), length.out = 21L)
    group <- findInterval(d, edges, rightmost.closed = TRUE)
    centre <- (edges[-1L] + edges[-21L]) / 2
    each <- FALSE
  }
  groups <- sort(unique(group))
  structure(data.frame(
    distance = centre[groups],
    mean_tiling = vapply(groups, function(g) mean(value[group == g]), numeric(1)),
    n_pairs = vapply(groups, function(g) sum(group == g), integer(1))),
    each_distance = each)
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
    n_significant = if (is.null(x$pairs$p_adjusted)) NA_integer_ else
      sum(x$pairs$p_adjusted < 0.05, na.rm = TRUE),
    n_bursts = if (is.null(x$bursts)) NA_integer_ else nrow(x$bursts),
    burst_rate = if (is.null(x$bursts) || !any(ch$active)) NA_real_ else
      mean(ch$bursts_per_min[ch$active]),
    share_in_bursts = if (is.null(x$bursts) || !any(ch$active)) NA_real_ else
      mean(ch$share_in_bursts[ch$active], na.rm = TRUE),
    n_network_bursts = if (is.null(x$network_bursts)) NA_integer_ else nrow(x$network_bursts),
    network_burst_rate = if (is.null(x$network_bursts)) NA_real_ else
      nrow(x$network_bursts) / (diff(x$rec_time) / 60),
    network_burst_duration = if (is.null(x$network_bursts) || !nrow(x$network_bursts)) {
      NA_real_
    } else {
      mean(x$network_bursts$end - x$network_bursts$start)
    },
    dt = x$settings$dt,
    binwidth = x$settings$binwidth
  )
}

#' @rdname analyse_recording
#' @param object An analysis, from `analyse_recording()`.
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
  if (!is.null(x$pairs$p_adjusted)) {
    cat(sprintf("Pairs of active channels above chance (%s circular shifts, adjusted p < 0.05): %d of %s\n",
                format(x$settings$significance, big.mark = ","), row$n_significant,
                format(sum(!is.na(x$pairs$p)), big.mark = ",")))
  }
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
  if (!is.null(x$bursts)) {
    if (row$n_bursts && !is.na(row$burst_rate)) {
      cat(sprintf("Bursts: %s in %d channels, %.2f per minute per active channel, %.0f%% of their spikes in bursts\n",
                  format(row$n_bursts, big.mark = ","), sum(ch$n_bursts > 0), row$burst_rate,
                  100 * row$share_in_bursts))
    } else {
      cat(sprintf("Bursts: %s\n", if (row$n_bursts) {
        sprintf("%s, none in an active channel", format(row$n_bursts, big.mark = ","))
      } else "none"))
    }
  }
  nb <- x$network_bursts
  if (!is.null(nb)) {
    cat(sprintf("Network bursts (bins of %s with at least %d of %d channels active): %d\n",
                format_ms(x$settings$binwidth), attr(nb, "min_channels"), n, nrow(nb)))
    if (nrow(nb)) {
      cat("Strongest:\n")
      strongest <- utils::head(order(nb$peak_fraction, decreasing = TRUE), top)
      cat(sprintf("  %8.1f to %8.1f s  %3.0f of %d channels active\n", nb$start[strongest],
                  nb$end[strongest], nb$peak_fraction[strongest] * n, n), sep = "")
    }
  }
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

#' Analyse many recordings
#'
#' Runs [analyse_recording()] on every recording and gathers their summaries into tables:
#' one row per recording, and long tables of every channel and every pair of channels with
#' the recording's path as their key. The recordings are analysed with
#' [future.apply::future_lapply()] under the plan the user has set with [future::plan()]:
#' one after another by default, on the cores of the machine with
#' `plan(multisession)`, on other machines with `plan(cluster, workers = ...)`, or as jobs
#' of a cluster's scheduler with future.batchtools (see the package's README). Each worker
#' reads its own file and sends back only the tables, not the pair matrices or the spikes,
#' unless `keep = TRUE`. The tables do not depend on the plan or on the number of
#' workers.
#'
#' A recording that cannot be analysed (a file that is missing, unreadable, empty or
#' malformed) gives its row with the error message in `error`; the others are analysed
#' as usual. Should a worker die (killed by a scheduler for its memory, say), the
#' recordings are analysed once more, each in a future of its own, so that only the one
#' that killed its worker is lost. Warnings are kept in the column `warnings`.
#'
#' Progress is reported through progressr: wrap the call in
#' [progressr::with_progress()], or set `progressr::handlers(global = TRUE)`, to see it.
#'
#' @param paths The recordings' file names; a folder stands for every recording in it
#'   (the files whose names [analyse_recording()] reads).
#' @param ... Arguments of [analyse_recording()] (`dt`, `binwidth`, `min_rate`,
#'   `max_lag`, ...), the same for every recording.
#' @param pairs `TRUE` to return the table of every pair of channels, `FALSE` to leave it
#'   out (it holds n(n - 1)/2 rows for a recording of n channels).
#' @param keep `TRUE` to keep every recording's whole analysis (matrices and spikes
#'   included) in the result, as `analyses`.
#' @param report A folder in which to write a report of every recording and an index page
#'   over them (see [write_report()]), or `NULL` for none. Each worker writes the report of
#'   the recording it analysed, so the folder must be one the workers can write to.
#' @param pdf With `report`, `TRUE` to write every figure as a PDF file too.
#' @return An object of class `brivane_batch`: a list with the tables `recordings`,
#'   `channels` and `pairs`, the `settings`, the seconds each recording took (`elapsed`),
#'   the `reports` written and, with `keep = TRUE`, the `analyses`. `as.data.frame()`
#'   gives one of the tables: `what = "recordings"` (the default), one row per recording
#'   with the columns `path`, `error` (`NA` where the analysis worked), `warnings`, and
#'   the figures of [summary()][summary.brivane_analysis()] (`n_channels`, `n_active`,
#'   `n_spikes`, `duration`, `mean_rate`, `tiling_mean` and `tiling_p90` over the pairs of
#'   active channels, ...); `"channels"` and `"pairs"`, the long tables, whose first
#'   column is `path`.
#' @seealso [analyse_recording()], [write_report()].
#' @examples
#' folder <- file.path(tempdir(), "recordings")
#' dir.create(folder, showWarnings = FALSE)
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' write_spikes(lapply(trains[1:10], function(t) t[t < 60]), file.path(folder, "a.csv"))
#' write_spikes(lapply(trains[11:20], function(t) t[t < 60]), file.path(folder, "b.csv.gz"))
#' writeLines(c("channel,time", "ch1,0.5", "ch1,soon"), file.path(folder, "broken.csv"))
#'
#' # future::plan(future::multisession) would analyse them in parallel
#' batch <- analyse_recordings(folder)
#' batch
#' as.data.frame(batch)[, c("path", "error", "n_channels", "tiling_mean")]
#' head(as.data.frame(batch, what = "channels"))
#' @export
analyse_recordings <- function(paths, ..., pairs = TRUE, keep = FALSE, report = NULL,
                               pdf = FALSE) {
  paths <- recording_paths(paths)
  settings <- batch_settings(list(...))
  pairs <- check_flag(pairs, "pairs")
  keep <- check_flag(keep, "keep")
  pdf <- check_flag(pdf, "pdf")
  targets <- rep(NA_character_, length(paths))
  if (!is.null(report)) {
    report <- report_folder(report)
    targets <- file.path(report, report_slugs(paths))
  }
  progress <- progressr::progressor(steps = length(paths))
  results <- batch_apply(seq_along(paths), "batch_task", paths = paths, settings = settings,
                         pairs = pairs, keep = keep, targets = targets, pdf = pdf,
                         progress = progress)
  batch <- new_batch(paths, results, settings, targets)
  if (!is.null(report)) write_report(batch, report, pdf = pdf)
  batch
}

# The recordings that `paths` names: each file as given, each folder by the recordings in
# it, in alphabetical order.
recording_paths <- function(paths) {
  if (!is.character(paths) || !length(paths) || anyNA(paths)) {
    stop_input("`paths` must name recordings or folders of recordings, not %s.",
               describe(paths))
  }
  expanded <- lapply(paths, function(path) {
    if (!dir.exists(path) || identical(recording_kind(path), "phy")) return(path)
    inside <- sort(list.files(path, full.names = TRUE))
    inside <- inside[!is.na(vapply(inside, recording_kind, character(1)))]
    if (!length(inside)) stop_input("The folder '%s' holds no recording.", path)
    inside
  })
  unlist(expanded, use.names = FALSE)
}

# The arguments of analyse_recording() that every recording of a batch gets, checked here
# once so that a wrong one stops the batch before it starts rather than failing each
# recording.
batch_settings <- function(settings) {
  allowed <- setdiff(names(formals(analyse_recording)), c("x", "name", "rec_time", "..."))
  given <- names(settings)
  if (length(settings) && (is.null(given) || !all(nzchar(given)))) {
    stop_input("The arguments for analyse_recording() must be named.")
  }
  unknown <- setdiff(given, allowed)
  # The others go to detect_bursts(): a call on a tiny recording checks them here.
  if (length(unknown)) {
    do.call(detect_bursts, c(list(list(probe = c(0, 1, 2)), rec_time = c(0, 3)),
                             settings[unknown]))
  }
  defaults <- formals(analyse_recording)[allowed]
  defaults[given] <- settings
  settings <- c(lapply(defaults[allowed], eval, envir = baseenv()),
                settings[setdiff(given, allowed)])
  settings$dt <- check_positive(settings$dt, "dt")
  settings$binwidth <- check_positive(settings$binwidth, "binwidth")
  settings$min_rate <- check_rate(settings$min_rate, "min_rate")
  settings$max_lag <- check_positive(settings$max_lag, "max_lag")
  settings$significance <- check_significance(settings$significance)
  settings$positions <- check_positions(settings$positions)
  settings
}

# One recording of a batch, run on a worker: its analysis, its report when asked for, and
# the tables the batch keeps. An error becomes the recording's message; warnings are kept.
batch_task <- function(i, paths, settings, pairs, keep, targets, pdf, progress) {
  path <- paths[[i]]
  started <- proc.time()[["elapsed"]]
  warnings <- character()
  keep_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  result <- list(error = NA_character_)
  analysis <- tryCatch(withCallingHandlers(
    do.call(analyse_recording, c(list(path), settings)), warning = keep_warning),
    error = function(e) {
      result$error <<- conditionMessage(e)
      NULL
    })
  if (!is.null(analysis)) {
    result$row <- analysis_row(analysis)
    result$channels <- analysis$channels
    if (pairs) result$pairs <- analysis$pairs
    if (keep) result$analysis <- analysis
    if (!is.na(targets[[i]])) {
      tryCatch(withCallingHandlers(write_report(analysis, targets[[i]], pdf = pdf),
                                   warning = keep_warning),
               error = function(e) {
                 result$error <<- sprintf("The report could not be written: %s",
                                          conditionMessage(e))
               })
    }
  }
  result$warnings <- warnings
  result$elapsed <- proc.time()[["elapsed"]] - started
  if (is.function(progress)) progress(basename(path))
  result
}

# Maps `fun` (a function, or the name of one of the package's) over `x` with
# future.apply, each element with a random-number stream of its
# own, so that results do not depend on the plan. When a worker dies, the whole map fails;
# then the elements run again, each in a future of its own with the same stream, and the
# one whose future fails gives `list(error = message)` while the others give their values.
batch_apply <- function(x, fun, ...) {
  if (is.character(fun)) fun <- stand_in(fun)
  seeds <- batch_seeds(length(x))
  tryCatch(
    future.apply::future_lapply(x, fun, ..., future.seed = seeds),
    FutureError = function(e) {
      args <- list(...)
      if ("progress" %in% names(args)) args["progress"] <- list(NULL)
      one_by_one(x, fun, args, seeds)
    })
}

# Runs each element of `x` in a future of its own, in rounds: a round starts fresh workers
# and launches futures until one cannot be launched (a worker died under an earlier one),
# then collects the launched ones; the element whose worker died gets its error, the
# elements not launched go to the next round. Each round settles at least one element.
one_by_one <- function(x, fun, args, seeds) {
  results <- vector("list", length(x))
  pending <- seq_along(x)
  while (length(pending)) {
    restart_workers()
    launched <- list()
    for (i in pending) {
      f <- tryCatch(
        future::future(do.call(fun, c(list(x[[i]]), args)), seed = seeds[[i]],
                       globals = list(fun = fun, x = x, i = i, args = args)),
        FutureError = function(e) NULL)
      if (is.null(f)) break
      launched[[length(launched) + 1L]] <- list(i = i, future = f)
    }
    if (!length(launched)) {
      i <- pending[1L]
      results[[i]] <- list(error = "The worker failed: no worker could be started.")
      pending <- pending[-1L]
      next
    }
    for (run in launched) {
      results[run$i] <- list(tryCatch(future::value(run$future), error = function(e) {
        list(error = sprintf("The worker failed: %s", conditionMessage(e)))
      }))
    }
    pending <- setdiff(pending, vapply(launched, `[[`, integer(1), "i"))
  }
  results
}

# Starts the current plan's workers afresh: a dead worker stays in its cluster otherwise.
restart_workers <- function() {
  current <- future::plan("list")
  future::plan(future::sequential)
  future::plan(current)
  invisible()
}

# A function that calls the package's function `name` wherever it runs. Handed to
# future_lapply() as it is, a function of the package's namespace made each future slower
# (the batch of bench/analysis-bench.R took 2.3 s instead of 1.0 s on 15 workers); this
# one, whose environment holds nothing but the name, costs nothing measurable.
stand_in <- function(name) {
  f <- function(...) get(name, envir = asNamespace("Brivane"), inherits = FALSE)(...)
  environment(f) <- list2env(list(name = name), parent = baseenv())
  f
}

# `n` independent streams of the parallel random-number generator, drawn from the
# session's generator, as future.apply draws its own.
batch_seeds <- function(n) {
  seed <- c(10407L, sample.int(2147483646L, 6L, replace = TRUE))
  seeds <- vector("list", n)
  for (i in seq_len(n)) {
    seed <- parallel::nextRNGStream(seed)
    seeds[[i]] <- seed
  }
  seeds
}

# The columns of the recordings' table, with the type of each, for the rows of recordings
# that failed.
batch_columns <- list(
  name = NA_character_, n_channels = NA_integer_, n_active = NA_integer_,
  n_spikes = NA_real_, start = NA_real_, end = NA_real_, duration = NA_real_,
  mean_rate = NA_real_, mean_active_rate = NA_real_, n_active_pairs = NA_integer_,
  tiling_mean = NA_real_, tiling_p90 = NA_real_, correlation_mean = NA_real_,
  peak_active = NA_integer_, n_significant = NA_integer_, n_bursts = NA_integer_, burst_rate = NA_real_,
  share_in_bursts = NA_real_, n_network_bursts = NA_integer_, network_burst_rate = NA_real_,
  network_burst_duration = NA_real_, dt = NA_real_, binwidth = NA_real_
)

new_batch <- function(paths, results, settings, targets) {
  rows <- lapply(seq_along(paths), function(i) {
    r <- results[[i]]
    row <- if (is.null(r$row)) batch_columns else r$row[names(batch_columns)]
    if (is.null(r$row)) row$name <- basename(paths[[i]])
    warnings <- if (length(r$warnings)) paste(r$warnings, collapse = "\n") else NA_character_
    data.frame(path = paths[[i]], error = r$error %||% NA_character_,
               warnings = warnings, row, stringsAsFactors = FALSE)
  })
  keyed <- function(what) {
    tables <- lapply(seq_along(paths), function(i) {
      t <- results[[i]][[what]]
      if (is.null(t)) return(NULL)
      cbind(data.frame(path = rep(paths[[i]], nrow(t)), stringsAsFactors = FALSE), t)
    })
    tables <- tables[!vapply(tables, is.null, logical(1))]
    if (!length(tables)) return(NULL)
    out <- do.call(rbind, tables)
    rownames(out) <- NULL
    out
  }
  recordings <- do.call(rbind, rows)
  rownames(recordings) <- NULL
  analyses <- lapply(results, `[[`, "analysis")
  written <- !is.na(targets) & vapply(results, function(r) !is.null(r$row), logical(1))
  structure(list(
    recordings = recordings, channels = keyed("channels"), pairs = keyed("pairs"),
    settings = settings,
    elapsed = vapply(results, function(r) r$elapsed %||% NA_real_, numeric(1)),
    reports = ifelse(written, targets, NA_character_),
    analyses = if (any(!vapply(analyses, is.null, logical(1)))) analyses
  ), class = "brivane_batch")
}

#' @rdname analyse_recordings
#' @param x A batch, from `analyse_recordings()`.
#' @param row.names,optional Not used.
#' @param what The table: `"recordings"`, `"channels"` or `"pairs"`.
#' @export
as.data.frame.brivane_batch <- function(x, row.names = NULL, optional = FALSE,
                                        what = c("recordings", "channels", "pairs"), ...) {
  what <- match.arg(what)
  x[[what]]
}

#' @rdname analyse_recordings
#' @export
print.brivane_batch <- function(x, ...) {
  r <- x$recordings
  failed <- !is.na(r$error)
  cat(sprintf("%d recording%s: %d analysed, %d failed (dt = %s, bins of %s)\n", nrow(r),
              if (nrow(r) == 1L) "" else "s", sum(!failed), sum(failed),
              format_ms(x$settings$dt), format_ms(x$settings$binwidth)))
  shown <- data.frame(
    recording = r$name, channels = r$n_channels, active = r$n_active,
    `duration (s)` = round(r$duration, 1), `rate (Hz)` = round(r$mean_rate, 2),
    `tiling mean` = round(r$tiling_mean, 3), `tiling p90` = round(r$tiling_p90, 3),
    `network bursts/min` = round(r$network_burst_rate, 2),
    error = vapply(ifelse(failed, r$error, ""), clip_text, character(1), n = 45L,
                   USE.NAMES = FALSE),
    check.names = FALSE, stringsAsFactors = FALSE)
  print(shown, row.names = FALSE)
  invisible(x)
}
