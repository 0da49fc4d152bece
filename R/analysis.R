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
#' @param n_surrogates A number of surrogates, to test each pair of active channels'
#'   tiling coefficient against surrogates of the recording ([pair_significance()],
#'   circular shifts): the pairs table then holds each pair's `z`, `p` and `p_adjusted`.
#'   It costs a tiling-coefficient matrix per surrogate, about 50 ms for 60 channels, so
#'   1000 surrogates take about a minute on one core (the surrogates run on the workers
#'   of the current plan). 0 (the default) tests nothing.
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
#' @param burst_method,burst_params The burst detection's `method` and `params`, as
#'   [detect_bursts()] takes them.
#' @param read Options of the file's reader, for `x` a file: a named list such as
#'   `list(time_unit = "ms")` for [read_spikes()], `list(groups = NULL)` for [read_phy()].
#' @param within The column of the recording's channel table that tells each channel's
#'   well (or shank, or group), such as `"well"` (see [wells_from_names()]), or `NULL`
#'   (the default) for a recording of one culture. Pairs are then formed within each well
#'   only: the matrices hold `NA` for the pairs of two wells, which are never computed,
#'   the pairs table holds the pairs within wells, the significance tests only those, and
#'   network bursts are sought in each well on its own. The channels, pairs and network
#'   bursts tables tell each row's well in a column of that name, and `wells` holds the
#'   figures of each well, which are those of the analysis of that well's channels alone.
#' @param ... Arguments under the names of earlier releases, which still work with a
#'   warning: `significance` (`TRUE` for 1000 surrogates) for `n_surrogates`, `method`
#'   and the method's parameters for `burst_method` and `burst_params`. Any other
#'   argument is an error.
#' @return An object of class `brivane_analysis`: a list with
#'   * `name`, `source` (the file, or `NA`), `rec_time`, and `settings` (the arguments);
#'   * `channels`: a data frame with one row per channel: `channel`, its position `x`, `y`
#'     in µm (`NA` where unknown), `n_spikes`, `rate` (Hz), `active`, and its bursts:
#'     `n_bursts`, `bursts_per_min` and `share_in_bursts` (the share of its spikes in
#'     bursts);
#'   * `tiling` and `correlation_index`: the pair matrices of [tiling_matrix()] and
#'     [correlation_index()], with `NA` on their diagonals;
#'   * `pairs`: a data frame with one row per pair of channels: `cell1`, `cell2`, `tiling`,
#'     `correlation_index`, `distance` (µm, `NA` where unknown), `active` (both channels
#'     active) and, with `n_surrogates`, `null_mean`, `z`, `p` and `p_adjusted`;
#'   * `activity`: the active channels per bin of `binwidth`, from [active_cells()];
#'   * `bursts`: every channel's bursts, from [detect_bursts()] with the arguments in
#'     `burst_method` and `burst_params`; `network_bursts`: the runs of bins of `binwidth` in which more channels
#'     fire than independent ones would, from [network_bursts()];
#'   * `distance`: the mean tiling coefficient of active pairs per distance, or `NULL`;
#'   * `cross`, `autocorrelation`: histograms ([cross_correlation()], [autocorrelation()]);
#'   * `trains`: the spike trains, for the raster;
#'   * with `within`, `wells`: a data frame with one row per well, the figures of
#'     `summary()` over that well's channels, pairs and network bursts, and the well in a
#'     column named after `within`.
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
analyse_recording <- function(x, dt = 0.005, binwidth = 0.1, n_surrogates = 0,
                              min_rate = 0.1, max_lag = 0.05, positions = NULL,
                              rec_time = NULL, name = NULL, burst_method = "max_interval",
                              burst_params = list(), read = list(), within = NULL, ...) {
  old <- analysis_dots(list(...), burst_method, "analyse_recording()")
  if (!is.null(old$n_surrogates)) n_surrogates <- old$n_surrogates
  if (!is.null(old$burst_method)) burst_method <- old$burst_method
  dt <- check_positive(dt, "dt")
  binwidth <- check_positive(binwidth, "binwidth")
  min_rate <- check_rate(min_rate, "min_rate")
  max_lag <- check_positive(max_lag, "max_lag")
  n_surrogates <- check_n_surrogates(n_surrogates)
  positions <- check_positions(positions)
  burst_method <- check_method(burst_method)
  burst_params <- burst_params(burst_method,
                               c(method_params(burst_params, list(), "analyse_recording()",
                                               "burst_params"),
                                 old$burst_params))
  within <- check_within_column(within)
  input <- analysis_input(x, rec_time, name, read)
  layout <- input$layout
  groups <- analysis_groups(input$channels, within, layout$n)
  settings <- list(dt = dt, binwidth = binwidth, n_surrogates = n_surrogates,
                   min_rate = min_rate, max_lag = max_lag, positions = positions,
                   burst_method = burst_method, burst_params = burst_params,
                   within = within)

  bursts <- detect_bursts(layout, burst_method, burst_params)
  channels <- channel_view(layout, input$channels, min_rate, bursts, positions)
  if (!is.null(within)) channels <- with_column(channels, within, groups, after = "channel")
  tiling <- tiling_matrix(layout, dt = dt, within = groups)
  correlation <- correlation_index(layout, dt = dt, within = groups)
  pairs <- significance_view(pair_view(tiling, correlation, channels, groups, within),
                             layout, dt, n_surrogates, groups)
  activity <- active_cells(layout, binwidth = binwidth)
  analysis <- list(
    name = input$name, source = input$source, rec_time = layout$rec_time,
    settings = settings, channels = channels, tiling = tiling,
    correlation_index = correlation, pairs = pairs, activity = activity,
    bursts = bursts, network_bursts = network_view(layout, binwidth, activity, groups, within),
    distance = distance_view(pairs),
    cross = cross_view(layout, pairs, max_lag),
    autocorrelation = autocorrelation(layout, max_lag = 10 * max_lag, nbins = 100L),
    trains = layout$trains
  )
  if (!is.null(within)) analysis$wells <- well_view(analysis, layout, groups)
  structure(analysis, class = "brivane_analysis")
}

# `within` of the analysis: NULL, or the name of a column of the channel table.
check_within_column <- function(within) {
  if (is.null(within)) return(NULL)
  if (!is.character(within) || length(within) != 1L || is.na(within) || !nzchar(within)) {
    stop_input("`within` must name a column of the recording's channel table, such as \"well\", not %s.",
               shown(within))
  }
  reserved <- c("name", "channel", "cell1", "cell2", "x", "y", "n_spikes", "rate", "active",
                "tiling", "correlation_index", "distance", "path", "error", "warnings")
  if (within %in% reserved) {
    stop_input("`within` cannot be '%s', a column the analysis's tables hold already.", within)
  }
  within
}

# Each channel's group from the column `within` of the channel table `channels`.
analysis_groups <- function(channels, within, n) {
  if (is.null(within)) return(NULL)
  if (!within %in% names(channels) || nrow(channels) != n) {
    stop_input("`within` names '%s', which is not a column of the recording's channel table (%s); see wells_from_names().",
               within, paste0("`", setdiff(names(channels), "name"), "`", collapse = ", "))
  }
  as.character(channels[[within]])
}

# `table` with the column `name` holding `value`, placed after the column `after`.
with_column <- function(table, name, value, after) {
  table[[name]] <- value
  at <- match(after, names(table))
  table[c(names(table)[seq_len(at)], name, setdiff(names(table)[-seq_len(at)], name))]
}

# The figures of each well, one row each, as summary() gives them for a recording of that
# well's channels alone: its channels, its pairs, its network bursts and its active
# channels per bin. NULL when no channel has a well.
well_view <- function(analysis, layout, groups) {
  within <- analysis$settings$within
  blocks <- group_cells(groups)
  rows <- lapply(names(blocks), function(well) {
    cells <- blocks[[well]]
    names_in <- layout$names[cells]
    part <- analysis
    part$channels <- analysis$channels[cells, , drop = FALSE]
    part$pairs <- analysis$pairs[analysis$pairs[[within]] %in% well, , drop = FALSE]
    part$bursts <- analysis$bursts[analysis$bursts$channel %in% names_in, , drop = FALSE]
    nb <- analysis$network_bursts
    part$network_bursts <- nb[nb[[within]] %in% well, , drop = FALSE]
    part$activity <- active_cells(new_layout(layout$trains[cells], layout$rec_time),
                                  binwidth = analysis$settings$binwidth)
    row <- analysis_row(part)
    as.data.frame(c(row[1L], stats::setNames(list(well), within), row[-1L]),
                  stringsAsFactors = FALSE, optional = TRUE)
  })
  out <- do.call(rbind, rows)
  if (!is.null(out)) rownames(out) <- NULL
  out
}

# The arguments of earlier releases in the `...` of analyse_recording() (`fun`):
# `significance` (now `n_surrogates`), and the burst method and its parameters, which went
# on to detect_bursts() (now `burst_method` and `burst_params`). Each works, with a
# warning; any other argument is an error that says where reader options go.
analysis_dots <- function(dots, burst_method, fun) {
  given <- names(dots)
  if (length(dots) && (is.null(given) || !all(nzchar(given)))) {
    stop_input("%s takes its arguments after `x` by name.", fun)
  }
  method <- if (!is.null(dots$method)) check_method(dots$method) else check_method(burst_method)
  parameters <- intersect(given, names(burst_methods[[method]]))
  unknown <- setdiff(given, c("significance", "method", parameters))
  if (length(unknown)) {
    reader <- unknown[unknown %in% reader_option_names()]
    stop_input("`%s` is not an argument of %s%s.", unknown[1L], fun,
               if (length(reader)) {
                 sprintf("; options of the file's reader go in `read = list(%s = ...)`", reader[1L])
               } else if (unknown[1L] %in% unlist(lapply(burst_methods, names))) {
                 sprintf(" for the %s burst method; its parameters are %s", method,
                         paste0("`", names(burst_methods[[method]]), "`", collapse = ", "))
               } else {
                 ""
               })
  }
  old <- renamed_args(dots[intersect(given, c("significance", "method"))],
                      c(significance = "n_surrogates", method = "burst_method"), fun)
  if (length(parameters)) {
    old$burst_params <- method_params(list(), dots[parameters], fun, "burst_params")
  }
  old
}

# The options the file readers take, named in the message for one given to the analysis.
reader_option_names <- function() {
  unique(unlist(lapply(recording_readers, function(reader) {
    setdiff(names(formals(get(reader, mode = "function"))), "...")[-1L]
  }), use.names = FALSE))
}

# The number of surrogates: 0 (none), a positive whole number, or TRUE (1000) and FALSE (0)
# as `significance` took them.
check_n_surrogates <- function(x) {
  if (is.logical(x)) return(if (check_flag(x, "n_surrogates")) 1000L else 0L)
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || x != round(x)) {
    stop_input("`n_surrogates` must be 0 (no test) or a number of surrogates, not %s.",
               shown(x))
  }
  if (x == 0) 0L else check_count(x, "n_surrogates")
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
analysis_input <- function(x, rec_time, name, read = list()) {
  source <- NA_character_
  if (is.character(x)) {
    source <- x
    x <- read_recording(x, read = read)
  } else if (length(read)) {
    stop_input("`read` holds options of a file's reader, but `x` is not a file.")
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

# The network bursts: runs of time bins in which more channels fire than independent
# ones would (the threshold from the null), the bins of the active-channel counts
# `activity` the raster shows; with `groups`, in each group of channels on its own.
network_view <- function(layout, binwidth, activity, groups = NULL, within = NULL) {
  if (!is.null(groups)) return(grouped_network(layout, groups, within, threshold_rule(), binwidth))
  active_network(layout, binwidth, threshold_rule(), activity)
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
    per_channel <- burst_channels(bursts)
    at <- match(table$channel, per_channel$channel)
    table$n_bursts <- per_channel$n_bursts[at]
    table$bursts_per_min <- per_channel$bursts_per_min[at]
    table$share_in_bursts <- per_channel$share_in_bursts[at]
  }
  table
}

# One row per pair of channels (the upper triangle), in column order of the matrix; with
# `groups`, the pairs within a group, the group in the column `within`.
pair_view <- function(tiling, correlation, channels, groups = NULL, within = NULL) {
  n <- nrow(channels)
  upper <- which(upper.tri(tiling), arr.ind = TRUE)
  upper <- upper[order(upper[, 1L], upper[, 2L]), , drop = FALSE]
  if (!is.null(groups)) upper <- upper[same_group(groups, upper[, 1L], upper[, 2L]), , drop = FALSE]
  i <- upper[, 1L]
  j <- upper[, 2L]
  distance <- sqrt((channels$x[i] - channels$x[j])^2 + (channels$y[i] - channels$y[j])^2)
  pairs <- data.frame(cell1 = channels$channel[i], cell2 = channels$channel[j],
                      tiling = tiling[upper], correlation_index = correlation[upper],
                      distance = if (n) distance else numeric(),
                      active = channels$active[i] & channels$active[j],
                      stringsAsFactors = FALSE)
  if (!is.null(groups)) pairs <- with_column(pairs, within, groups[i], after = "cell2")
  pairs
}

# The pairs table with each pair of active channels tested against `surrogates`
# surrogates (none for 0): its null mean, z, p and adjusted p; NA for pairs not tested.
# With `groups`, each group's pairs are computed on their own.
significance_view <- function(pairs, layout, dt, surrogates, groups = NULL) {
  if (!surrogates) return(pairs)
  tested <- which(pairs$active)
  pairs[c("null_mean", "z", "p", "p_adjusted")] <- NA_real_
  if (!length(tested)) return(pairs)
  sig <- pair_significance(layout, "tiling", dt = dt, n_surrogates = surrogates,
                           selected = cbind(pairs$cell1[tested], pairs$cell2[tested]),
                           within = groups)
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
    correlation_index_mean = {
      ci <- x$pairs$correlation_index[x$pairs$active & is.finite(x$pairs$correlation_index)]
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

#' @rdname analyse_recording
#' @param row.names,optional Not used.
#' @param what The table: `"channels"` (one row per channel), `"pairs"` (one row per pair
#'   of channels), `"bursts"` (one row per burst of a channel), `"network_bursts"`,
#'   `"activity"` (one row per time bin), `"distance"` (the mean tiling coefficient per
#'   distance), `"cross"` or `"autocorrelation"` (one row per bin of the histogram). Times
#'   are in seconds. A view the analysis lacks gives a table without rows.
#' @export
as.data.frame.brivane_analysis <- function(x, row.names = NULL, optional = FALSE,
                                           what = c("channels", "pairs", "bursts",
                                                    "network_bursts", "activity", "distance",
                                                    "cross", "autocorrelation"), ...) {
  what <- match.arg(what)
  switch(what,
         channels = x$channels,
         pairs = x$pairs,
         distance = if (is.null(x$distance)) {
           data.frame(distance = numeric(), mean_tiling = numeric(), n_pairs = integer())
         } else {
           as.data.frame(unclass(x$distance))
         },
         cross = if (is.null(x$cross)) {
           data.frame(bin_start = numeric(), bin_end = numeric(), bin_centre = numeric(),
                      count = numeric())
         } else {
           as.data.frame(x$cross)
         },
         as.data.frame(x[[what]]))
}
