# The recording: every channel's train (silent ones included), the recording's extent, the
# unit of its times and what is known of each channel, with the flat layout the native
# routines read built once, when the recording is.

time_units <- c("s", "ms", "us", "samples")

# What times in `time_unit` are divided by to give seconds (NA for samples without a
# sampling rate). Every path divides, t / 1000 for ms, t / 1e6 for us, t / sampling_rate
# for samples, so that the same number turns into the same double in recording() and in
# every reader.
seconds_divisor <- function(time_unit, sampling_rate = NULL) {
  switch(time_unit, s = 1, ms = 1e3, us = 1e6,
         samples = if (is.null(sampling_rate)) NA_real_ else sampling_rate)
}

# A recording from checked parts, without checks: `layout` from new_layout() with
# rec_time c(start, end); `channels` a data frame with one row per train and a `name`
# column; `spike_data` NULL or a data frame with one row per spike, in layout order.
new_recording <- function(layout, start, end, unit = "s", sampling_rate = NULL,
                          channels = NULL, spike_data = NULL) {
  if (is.null(channels)) {
    channels <- data.frame(name = as.character(layout$names), stringsAsFactors = FALSE)
  }
  structure(list(layout = layout, start = start, end = end, unit = unit,
                 sampling_rate = sampling_rate, channels = channels,
                 spike_data = spike_data),
            class = "brivane_recording")
}

# Checks every invariant of a recording; returns it invisibly or stops naming the fault.
validate_recording <- function(x) {
  if (!inherits(x, "brivane_recording") || !is.list(x)) {
    stop_input("`x` must be a recording, not %s.", describe(x))
  }
  layout <- x$layout
  if (!inherits(layout, "brivane_layout")) stop_input("The recording has no layout.")
  trains <- layout$trains
  check_trains(trains)
  if (!identical(layout$counts, as.integer(lengths(trains, use.names = FALSE))) ||
      !identical(layout$spikes, as.double(unlist(trains, use.names = FALSE))) ||
      !identical(layout$first, first_positions(layout$counts)) ||
      !identical(layout$n, length(trains))) {
    stop_input("The recording's layout does not match its trains.")
  }
  check_channel_names(layout$names, "the recording")
  check_extent(x$start, x$end)
  if (!identical(layout$rec_time, c(x$start, x$end))) {
    stop_input("The recording's layout does not hold its extent.")
  }
  check_within(trains, x$start, x$end)
  check_unit(x$unit, x$sampling_rate)
  ch <- x$channels
  if (!is.data.frame(ch) || nrow(ch) != layout$n || !identical(ch$name, layout$names)) {
    stop_input("The recording's `channels` must be a data frame with one row per channel and the channels' names in column `name`.")
  }
  check_channel_data(ch[setdiff(names(ch), "name")], layout$n)
  sd <- x$spike_data
  if (!is.null(sd) && (!is.data.frame(sd) || nrow(sd) != length(layout$spikes))) {
    stop_input("The recording's `spike_data` must be a data frame with one row per spike.")
  }
  invisible(x)
}

#' A recording: spike trains with their extent
#'
#' A recording holds the spike trains of every channel of an array, silent channels
#' included, with the time the recording started and ended and what is known of each
#' channel (its position, its group or quality label). Every statistic of the package
#' takes a recording where it takes a list of trains, and takes the recording's extent as
#' the default `rec_time`: a subset of a recording, such as `rec[1:10]`, keeps the extent
#' of the whole, so its statistics are those of the same cells in the whole recording.
#'
#' A recording holds its times in seconds, whatever unit they were given in: times in
#' milliseconds are divided by 1000, in microseconds by 10^6, in samples by the sampling
#' rate. Every time argument of the package (`dt`, `binwidth`, `max_lag`, `rec_time`, ...)
#' is in seconds too (see [brivane-conventions]).
#'
#' The flat layout the native routines read is built once, when the recording is, and
#' every statistic reuses it. A recording cannot be taken apart: replacing a channel
#' (`rec$a <- times`, `rec[["a"]] <- times`, `rec[2:3] <- list(...)`) checks the new
#' train and rebuilds the layout, `rec$a <- NULL` removes a channel, and the recording's
#' own parts (`$start`, `$end`, `$layout`, ...) cannot be replaced (use [window()] for
#' another extent, `recording()` for a new recording).
#'
#' @param trains A list of spike trains, one numeric vector of spike times per channel,
#'   each in ascending order, named after the channels (unnamed trains are named `"1"`, `"2"`,
#'   ...). A channel without spikes is an empty vector. A data frame in long form, with
#'   columns `channel` and `time` (as [as.data.frame()] of a recording gives), is taken
#'   too; the levels of a factor `channel` are kept as channels, silent ones included.
#' @param rec_time The recording's start and end, `c(start, end)`, in seconds. By default
#'   the recording starts at 0 (or at its first spike, if that is earlier) and ends at its
#'   last spike: give it when the recording went on after the last spike. One number is
#'   taken as the end, the start being the default. Every spike must lie within it.
#' @param time_unit The unit the times of `x` are given in: `"s"` (seconds, the default),
#'   `"ms"`, `"us"` or `"samples"` (which needs `sampling_rate`). They are turned into
#'   seconds.
#' @param sampling_rate The sampling rate of the recording in Hz, if known; needed for
#'   times in samples.
#' @param ... Data of each channel, one value per train: `x` and `y`, the electrode's
#'   position in µm; `group`, a group or quality label (such as `"good"`); any other
#'   named column. They are kept in the recording's `channels` data frame. The names
#'   `start`, `end` (in the unit of the times, for `rec_time`) and `unit` (for
#'   `time_unit`) of earlier releases still work, with a warning.
#' @return A recording, a list of class `brivane_recording` with `$start` and `$end` (in
#'   seconds), `$unit` (always `"s"`), `$sampling_rate`, `$channels` (a data frame with
#'   one row per channel: its `name` and any data given), `$spike_data` (per-spike data
#'   read from a file, or `NULL`) and `$layout`, the layout the native routines read.
#'   `rec[[name]]` is a train, and so is `rec$name` for a name that is not one of those
#'   parts; `length()`, `names()`, `lengths()`, `as.list()` and `lapply()` treat the
#'   recording as the list of its trains.
#' @seealso [read_spikes()], [read_nwb_units()], [read_phy()] to read one from a file;
#'   [summary.brivane_recording()], [window.brivane_recording()].
#' @examples
#' rec <- recording(list(a = c(0.5, 1.2, 3), b = numeric(), c = 2.25), rec_time = c(0, 4),
#'                  x = c(0, 200, 400), y = 0)
#' rec
#' rec[["a"]]
#' lengths(rec)
#' rec$channels
#' # a subset keeps the extent of the whole recording
#' rec[c("a", "c")]$end
#' # times in ms are kept in seconds
#' recording(list(a = c(500, 1200)), rec_time = c(0, 2), time_unit = "ms")[["a"]]
#' # a channel replaced keeps the recording whole
#' rec$b <- c(1, 2)
#' lengths(rec)
#' as.data.frame(rec)
#' @export
recording <- function(trains, rec_time = NULL, time_unit = "s", sampling_rate = NULL, ...) {
  dots <- list(...)
  old <- dots[intersect(names(dots), c("start", "end", "unit"))]
  columns <- dots[setdiff(names(dots) %||% rep("", length(dots)), names(old))]
  if (length(old)) {
    old <- attr(renamed_args(old, c(start = "rec_time", end = "rec_time",
                                    unit = "time_unit"), "recording()"), "given")
    if (!is.null(old$unit)) time_unit <- old$unit
  }
  if (inherits(trains, "brivane_recording")) trains <- as.list(trains)
  if (is.data.frame(trains)) trains <- long_trains(trains)
  check_trains(trains)
  n <- length(trains)
  nm <- names(trains)
  if (is.null(nm)) nm <- as.character(seq_len(n))
  check_channel_names(nm, "`trains`")
  names(trains) <- nm
  check_unit(time_unit, sampling_rate)
  if (!is.null(sampling_rate)) sampling_rate <- as.double(sampling_rate)
  if (time_unit != "s") {
    divisor <- seconds_divisor(time_unit, sampling_rate)
    trains <- lapply(trains, function(t) as.double(t) / divisor)
    for (part in c("start", "end")) {
      if (!is.null(old[[part]])) old[[part]] <- old[[part]] / divisor
    }
  }
  extent <- recording_extent(train_ends(trains), rec_time, old$start, old$end)
  check_within(trains, extent[1L], extent[2L])
  channels <- channel_table(nm, columns)
  new_recording(new_layout(trains, extent), extent[1L], extent[2L], "s", sampling_rate, channels)
}

# The recording's extent from `rec_time` (one number: the end), or from the `start` and
# `end` of earlier releases, else the default.
recording_extent <- function(ends, rec_time, start = NULL, end = NULL) {
  if (!is.null(rec_time)) {
    if (!is.null(start) || !is.null(end)) {
      stop_input("Give the recording's extent as `rec_time` alone, not with `start` or `end`.")
    }
    if (is.numeric(rec_time) && length(rec_time) == 1L) {
      end <- rec_time
    } else {
      rec_time <- check_rec_time(rec_time, NULL)
      start <- rec_time[1L]
      end <- rec_time[2L]
    }
  }
  default_extent(ends, start, end)
}

# The channels' data frame: their names and the per-channel data `columns` (a named list,
# one value per channel or one for all).
channel_table <- function(nm, columns) {
  n <- length(nm)
  if (length(columns) && (is.null(names(columns)) || !all(nzchar(names(columns))))) {
    stop_input("The per-channel data in `...` must be named, such as `x = ...`.")
  }
  if ("name" %in% names(columns)) {
    stop_input("The channels are named by the names of `trains`, not by a `name` column.")
  }
  channels <- data.frame(name = nm, stringsAsFactors = FALSE)
  for (column in names(columns)) {
    value <- columns[[column]]
    if (length(value) == 1L && n != 1L) value <- rep(value, n)
    if (is.factor(value)) value <- as.character(value)
    if (length(value) != n) {
      stop_input("`%s` must have one value per channel (%d), not %d.", column, n,
                 length(value))
    }
    channels[[column]] <- value
  }
  check_channel_data(channels[setdiff(names(channels), "name")], n)
  channels
}

# The trains of a long-form data frame with columns `channel` and `time`.
long_trains <- function(df) {
  if (!all(c("channel", "time") %in% names(df))) {
    stop_input("A data frame of spikes needs the columns `channel` and `time`.")
  }
  channel <- df$channel
  if (!is.factor(channel)) channel <- factor(channel, levels = unique(channel))
  if (anyNA(channel)) {
    stop_input("The spike on row %d of the data frame has no channel.",
               which(is.na(channel))[1L])
  }
  split(df$time, channel)
}

# The recording's start and end: as given, else from 0 (or the first spike, if earlier)
# to the last spike.
default_extent <- function(ends, start, end) {
  first <- suppressWarnings(min(ends$first, na.rm = TRUE))
  last <- suppressWarnings(max(ends$last, na.rm = TRUE))
  if (is.null(start)) start <- if (is.finite(first)) min(0, first) else 0
  if (is.null(end)) {
    if (!is.finite(last)) {
      stop_input("The trains hold no spike, so the recording's end is unknown: give `end`.")
    }
    end <- last
  }
  check_extent(start, end)
  c(as.double(start), as.double(end))
}

check_extent <- function(start, end) {
  for (part in list(list(start, "start"), list(end, "end"))) {
    v <- part[[1L]]
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v)) {
      stop_input("`%s` must be a finite number, not %s.", part[[2L]], shown(v))
    }
  }
  if (end <= start) {
    stop_input("The recording must end after it starts: `end` (%s) is not after `start` (%s).",
               format(end, digits = 15), format(start, digits = 15))
  }
  if (!is.finite(end - start)) stop_input("The recording spans more time than a double can hold.")
  invisible()
}

# Every spike of the checked trains within [start, end].
check_within <- function(trains, start, end, what = "`trains`") {
  ends <- train_ends(trains)
  early <- which(ends$first < start)
  late <- which(ends$last > end)
  nm <- names(trains)
  if (length(early)) {
    k <- early[1L]
    stop_input("%s has a spike at %s, before the recording's start (%s).",
               train_label(sub("^`(.*)`$", "\\1", what), k, nm[k]),
               format(ends$first[k], digits = 15), format(start, digits = 15))
  }
  if (length(late)) {
    k <- late[1L]
    stop_input("%s has a spike at %s, after the recording's end (%s).",
               train_label(sub("^`(.*)`$", "\\1", what), k, nm[k]),
               format(ends$last[k], digits = 15), format(end, digits = 15))
  }
  invisible()
}

check_channel_names <- function(nm, what) {
  if (anyNA(nm) || !all(nzchar(nm))) {
    stop_input("Every channel of %s needs a name: channel %d has none.", what,
               which(is.na(nm) | !nzchar(nm))[1L])
  }
  dup <- anyDuplicated(nm)
  if (dup) stop_input("The channel name '%s' appears twice in %s.", nm[dup], what)
  invisible()
}

check_unit <- function(unit, sampling_rate, arg = "time_unit") {
  if (!is.character(unit) || length(unit) != 1L || is.na(unit) || !unit %in% time_units) {
    stop_input("`%s` must be one of %s, not %s.", arg,
               paste0('"', time_units, '"', collapse = ", "),
               if (is.character(unit) && length(unit) == 1L && !is.na(unit)) {
                 sprintf('"%s"', unit)
               } else {
                 shown(unit)
               })
  }
  if (!is.null(sampling_rate)) check_positive(sampling_rate, "sampling_rate")
  if (unit == "samples" && is.null(sampling_rate)) {
    stop_input("Times in samples need `sampling_rate`, the samples per second, to be turned into seconds.")
  }
  invisible()
}

# Per-channel data: positions are numbers, labels are text.
check_channel_data <- function(columns, n) {
  for (column in intersect(c("x", "y"), names(columns))) {
    if (!is.numeric(columns[[column]])) {
      stop_input("`%s`, the channels' positions in \u00b5m, must be numeric, not %s.", column,
                 describe(columns[[column]]))
    }
  }
  if ("group" %in% names(columns) && !is.character(columns$group) &&
      !all(is.na(columns$group))) {
    stop_input("`group`, the channels' group labels, must be text, not %s.",
               describe(columns$group))
  }
  invisible()
}

# The recording with the channels at positions `cells` (checked), its extent kept.
subset_recording <- function(x, cells) {
  layout <- x$layout
  spike_data <- x$spike_data
  if (!is.null(spike_data)) {
    rows <- unlist(lapply(cells, function(k) {
      layout$first[k] + seq_len(layout$counts[k])
    }), use.names = FALSE)
    spike_data <- spike_data[rows, , drop = FALSE]
    rownames(spike_data) <- NULL
  }
  channels <- x$channels[cells, , drop = FALSE]
  rownames(channels) <- NULL
  new_recording(new_layout(layout$trains[cells], layout$rec_time), x$start, x$end, x$unit,
                x$sampling_rate, channels, spike_data)
}

# The positions of the channels `i` names: positions (negative ones leave channels out),
# names or TRUE/FALSE.
channel_positions <- function(x, i) {
  n <- length(x)
  nm <- names(x)
  if (is.character(i)) {
    k <- match(i, nm)
    if (anyNA(k)) {
      stop_input("The recording has no channel %s.",
                 paste0("'", utils::head(i[is.na(k)], 5L), "'", collapse = ", "))
    }
    return(k)
  }
  if (is.logical(i)) {
    if (length(i) != n || anyNA(i)) {
      stop_input("A TRUE/FALSE selection of channels needs one value per channel (%d) and no NA.", n)
    }
    return(which(i))
  }
  if (is.numeric(i)) {
    if (anyNA(i) || any(i != round(i)) || any(abs(i) > n) ||
        (any(i < 0) && any(i > 0))) {
      stop_input("Channels are selected by positions from 1 to %d (or all negative to leave some out).", n)
    }
    return(seq_len(n)[i])
  }
  stop_input("Channels are selected by position, by name or as TRUE/FALSE, not by %s.",
             describe(i))
}

#' @export
`[.brivane_recording` <- function(x, i) {
  if (missing(i)) return(x)
  cells <- channel_positions(x, i)
  twice <- anyDuplicated(cells)
  if (twice) {
    stop_input("The channel '%s' is selected twice: a recording holds each channel once.",
               names(x)[cells[twice]])
  }
  subset_recording(x, cells)
}

#' @export
`[[.brivane_recording` <- function(x, i) {
  if (length(i) != 1L) stop_input("`[[` takes one channel, by position or by name.")
  k <- channel_positions(x, i)
  if (length(k) != 1L) stop_input("`[[` takes one channel, by position or by name.")
  .subset2(x, "layout")$trains[[k]]
}

#' @export
`[[<-.brivane_recording` <- function(x, i, value) {
  if (length(i) != 1L || is.na(i)) {
    stop_input("`[[<-` replaces one channel, by position or by name.")
  }
  if (is.character(i) && !i %in% names(x)) {
    if (is.null(value)) return(x)
    return(replace_channels(x, integer(), list(value), new_names = i))
  }
  k <- channel_positions(x, i)
  if (length(k) != 1L) stop_input("`[[<-` replaces one channel, by position or by name.")
  if (is.null(value)) return(subset_recording(x, seq_along(x)[-k]))
  replace_channels(x, k, list(value))
}

#' @export
`$<-.brivane_recording` <- function(x, name, value) {
  if (name %in% recording_fields) {
    if (name == "channels") return(replace_channel_table(x, value))
    stop_input("The recording's `%s` cannot be replaced: %s.", name,
               switch(name,
                      start = , end = "window() gives another extent, recording() a new recording",
                      layout = "it is built from the trains, which `rec$name <- times` replaces",
                      "recording() makes a new recording"))
  }
  x[[name]] <- value
  x
}

#' @export
`[<-.brivane_recording` <- function(x, i, value) {
  k <- channel_positions(x, i)
  if (is.null(value)) return(subset_recording(x, seq_along(x)[-unique(k)]))
  if (inherits(value, "brivane_recording")) value <- as.list(value)
  if (is.numeric(value)) value <- list(value)
  if (!is.list(value) || is.data.frame(value)) {
    stop_input("The channels of a recording are replaced by a list of spike trains, not %s.",
               describe(value))
  }
  if (length(value) != length(k)) {
    stop_input("%d channel%s replaced by %d train%s: give one train per channel.",
               length(k), if (length(k) == 1L) " is" else "s are", length(value),
               if (length(value) == 1L) "" else "s")
  }
  if (anyDuplicated(k)) stop_input("A channel is selected twice for replacement.")
  replace_channels(x, k, value)
}

# The recording with the trains at positions `k` replaced by `trains` (or, with
# `new_names`, channels of those names added at its end), checked and laid out again. The
# per-spike data of a replaced channel no longer belong to its spikes and are dropped.
replace_channels <- function(x, k, trains, new_names = NULL) {
  layout <- .subset2(x, "layout")
  all_trains <- layout$trains
  nm <- layout$names
  labels <- if (is.null(new_names)) nm[k] else new_names
  for (j in seq_along(trains)) {
    t <- trains[[j]]
    check_train(t, sprintf("The new train of channel '%s'", labels[j]))
    t <- as.double(t)
    check_within(stats::setNames(list(t), labels[j]), x$start, x$end, "`value`")
    if (is.null(new_names)) all_trains[[k[j]]] <- t else all_trains[[labels[j]]] <- t
  }
  channels <- .subset2(x, "channels")
  if (!is.null(new_names)) {
    check_channel_names(c(nm, new_names), "the recording")
    added <- channels[rep(NA_integer_, length(new_names)), , drop = FALSE]
    added$name <- new_names
    channels <- rbind(channels, added)
    rownames(channels) <- NULL
  }
  check_trains(all_trains, "x")
  spike_data <- .subset2(x, "spike_data")
  if (!is.null(spike_data)) {
    spike_data <- NULL
    warning("The per-spike data of the recording were dropped: they belong to the spikes as read.",
            call. = FALSE)
  }
  new_recording(new_layout(all_trains, layout$rec_time), x$start, x$end, x$unit,
                x$sampling_rate, channels, spike_data)
}

# The recording with another channel table: a data frame of one row per channel whose
# `name` column holds the channels' names in order.
replace_channel_table <- function(x, value) {
  if (!is.data.frame(value) || nrow(value) != length(x) ||
      !identical(as.character(value$name), names(x))) {
    stop_input("The recording's `channels` must be a data frame with one row per channel and the channels' names, in order, in column `name`.")
  }
  value$name <- as.character(value$name)
  check_channel_data(value[setdiff(names(value), "name")], length(x))
  new_recording(.subset2(x, "layout"), x$start, x$end, x$unit, x$sampling_rate, value,
                x$spike_data)
}

# The parts of a recording, which `$` gives before any channel of the same name.
recording_fields <- c("layout", "start", "end", "unit", "sampling_rate", "channels",
                      "spike_data")

#' @export
`$.brivane_recording` <- function(x, name) {
  if (name %in% recording_fields) return(.subset2(x, name))
  layout <- .subset2(x, "layout")
  k <- match(name, layout$names)
  # as for a list of trains, a name that is not there gives NULL
  if (is.na(k)) NULL else layout$trains[[k]]
}

#' @export
length.brivane_recording <- function(x) .subset2(x, "layout")$n

#' @export
names.brivane_recording <- function(x) .subset2(x, "layout")$names

#' @export
`names<-.brivane_recording` <- function(x, value) {
  value <- as.character(value)
  if (length(value) != length(x)) {
    stop_input("A recording of %d channels needs %d names, not %d.", length(x), length(x),
               length(value))
  }
  check_channel_names(value, "the new names")
  layout <- .subset2(x, "layout")
  names(layout$trains) <- value
  layout$names <- value
  channels <- .subset2(x, "channels")
  channels$name <- value
  new_recording(layout, x$start, x$end, x$unit, x$sampling_rate, channels, x$spike_data)
}

#' @method lengths brivane_recording
#' @export
lengths.brivane_recording <- function(x, use.names = TRUE) {
  counts <- .subset2(x, "layout")$counts
  if (use.names) names(counts) <- names(x)
  counts
}

#' @export
as.list.brivane_recording <- function(x, ...) .subset2(x, "layout")$trains

#' @method unlist brivane_recording
#' @export
unlist.brivane_recording <- function(x, recursive = TRUE, use.names = TRUE) {
  unlist(as.list(x), recursive, use.names)
}

#' Print, summarise and reshape a recording
#'
#' `print()` shows a recording's size and extent. `summary()` gives the number of
#' channels and spikes, the duration and each channel's spike count and mean firing rate.
#' `as.data.frame()` gives one row per spike, `channel` (a factor whose levels are every
#' channel, silent ones included) and `time`, with any per-spike data.
#'
#' @param x,object A recording.
#' @param row.names,optional Ignored, for compatibility with [as.data.frame()].
#' @param ... Ignored.
#' @return `print()`: `x`, invisibly. `summary()`: a list of class
#'   `summary.brivane_recording` with `channels`, `silent`, `spikes`, `duration` (in the
#'   recording's unit), `unit`, `mean_rate` (spikes per second per channel, `NA` for
#'   samples without a sampling rate) and `per_channel`, a data frame with each channel's
#'   `spikes`, `rate`, `first` and `last` spike. `as.data.frame()`: a data frame.
#' @examples
#' rec <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' rec
#' s <- summary(rec)
#' s
#' head(s$per_channel)
#' head(as.data.frame(rec))
#' @export
print.brivane_recording <- function(x, ...) {
  n <- length(x)
  counts <- lengths(x)
  silent <- sum(counts == 0L)
  cat(sprintf("Recording: %d channel%s%s, %s spikes, %s to %s %s\n", n,
              if (n == 1L) "" else "s",
              if (silent) sprintf(" (%d silent)", silent) else "",
              format(sum(as.double(counts)), big.mark = ",", scientific = FALSE),
              format(x$start, digits = 8), format(x$end, digits = 8), x$unit))
  if (n) {
    shown <- utils::head(names(x), 8L)
    cat(sprintf("Channels: %s%s\n", paste(shown, collapse = ", "),
                if (n > length(shown)) sprintf(", ... (%d more)", n - length(shown)) else ""))
  }
  extra <- setdiff(names(x$channels), "name")
  if (length(extra)) cat(sprintf("Channel data: %s\n", paste(extra, collapse = ", ")))
  if (!is.null(x$spike_data)) {
    cat(sprintf("Spike data: %s\n", paste(names(x$spike_data), collapse = ", ")))
  }
  invisible(x)
}

#' @rdname print.brivane_recording
#' @export
summary.brivane_recording <- function(object, ...) {
  layout <- object$layout
  duration <- object$end - object$start
  # a recording holds seconds; one saved by an earlier release may hold another unit
  seconds <- duration / seconds_divisor(object$unit, object$sampling_rate)
  ends <- train_ends(layout$trains)
  per_channel <- data.frame(channel = as.character(layout$names), spikes = layout$counts,
                            rate = layout$counts / seconds, first = ends$first,
                            last = ends$last, stringsAsFactors = FALSE)
  structure(list(channels = layout$n, silent = sum(layout$counts == 0L),
                 spikes = sum(as.double(layout$counts)), duration = duration,
                 unit = object$unit, mean_rate = mean(per_channel$rate),
                 per_channel = per_channel),
            class = "summary.brivane_recording")
}

#' @export
print.summary.brivane_recording <- function(x, ...) {
  cat(sprintf("%d channels (%d silent), %s spikes, %s %s\n", x$channels, x$silent,
              format(x$spikes, big.mark = ",", scientific = FALSE),
              format(x$duration, digits = 8), x$unit))
  rates <- x$per_channel$rate
  if (length(rates) && !anyNA(rates)) {
    lo <- which.min(rates)
    hi <- which.max(rates)
    cat(sprintf("Firing rate: %.3g Hz per channel on average, from %.3g (%s) to %.3g (%s)\n",
                x$mean_rate, rates[lo], x$per_channel$channel[lo], rates[hi],
                x$per_channel$channel[hi]))
  }
  invisible(x)
}

#' @rdname print.brivane_recording
#' @export
as.data.frame.brivane_recording <- function(x, row.names = NULL, optional = FALSE, ...) {
  layout <- x$layout
  nm <- as.character(layout$names)
  df <- data.frame(channel = factor(rep.int(seq_along(nm), layout$counts),
                                    levels = seq_along(nm), labels = nm),
                   time = layout$spikes)
  if (!is.null(x$spike_data)) df <- cbind(df, x$spike_data)
  df
}

#' A time window of a recording
#'
#' The spikes of every channel from `start` to `end`, both included, as a recording that
#' starts at `start` and ends at `end`. The times are not shifted.
#'
#' @param x A recording.
#' @param start,end The window's start and end, in seconds, within the recording's own
#'   (a window reaching beyond the recording is an error: it would claim time that was not
#'   recorded); by default the recording's own.
#' @param ... Nothing: any argument here is an error naming it.
#' @return A recording with the same channels.
#' @examples
#' rec <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' first_minute <- window(rec, 0, 60)
#' first_minute
#' @importFrom stats window
#' @export
window.brivane_recording <- function(x, start = NULL, end = NULL, ...) {
  if (length(list(...))) renamed_args(list(...), character(), "window()")
  if (is.null(start)) start <- x$start
  if (is.null(end)) end <- x$end
  check_extent(start, end)
  if (start < .subset2(x, "start") || end > .subset2(x, "end")) {
    stop_input("The window from %s to %s s reaches beyond the recording (%s to %s s): a window lies within it.",
               format(start, digits = 15), format(end, digits = 15),
               format(x$start, digits = 15), format(x$end, digits = 15))
  }
  layout <- x$layout
  keep <- lapply(layout$trains, function(t) {
    c(findInterval(start, t, left.open = TRUE), findInterval(end, t))
  })
  trains <- lapply(seq_along(keep), function(k) {
    r <- keep[[k]]
    if (r[2L] > r[1L]) layout$trains[[k]][(r[1L] + 1L):r[2L]] else numeric()
  })
  names(trains) <- layout$names
  spike_data <- x$spike_data
  if (!is.null(spike_data)) {
    rows <- unlist(lapply(seq_along(keep), function(k) {
      r <- keep[[k]]
      if (r[2L] > r[1L]) layout$first[k] + ((r[1L] + 1L):r[2L]) else integer()
    }), use.names = FALSE)
    spike_data <- spike_data[rows, , drop = FALSE]
    rownames(spike_data) <- NULL
  }
  start <- as.double(start)
  end <- as.double(end)
  new_recording(new_layout(trains, c(start, end)), start, end, x$unit, x$sampling_rate,
                x$channels, spike_data)
}

# A recording from what write functions take: a recording as it is, a list of trains with
# the default extent.
as_recording <- function(x, arg = "trains") {
  if (inherits(x, "brivane_recording")) return(x)
  check_trains(x, arg)
  recording(x)
}
