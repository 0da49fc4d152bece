# Which reader a recording's file or folder needs, told by its name, the reading of it with
# the reader's options, and the recording every reader makes of the flat spikes it read.

# The reader of each kind of recording, by the kind recording_kind() tells.
recording_readers <- c(spikes = "read_spikes", nwb = "read_nwb_units", phy = "read_phy")

# Reads a recording by its file name: a spike file or an NWB file by its extension, a phy
# folder by its spike_times.npy; `read` holds options for the reader of that kind.
read_recording <- function(path, read = list()) {
  if (length(path) != 1L || is.na(path) || !nzchar(path)) {
    stop_input("A recording's file name must be one character string, not %s.", shown(path))
  }
  if (!file.exists(path)) stop_input("There is no file or folder '%s'.", path)
  kind <- recording_kind(path)
  if (is.na(kind)) {
    stop_input("'%s' is not a recording Brivane reads: give a .csv, .tsv or .txt spike file (compressed or not), an .nwb file or a phy folder.",
               path)
  }
  reader <- recording_readers[[kind]]
  do.call(reader, c(list(path), reader_options(read, reader)))
}

# The options of `read` checked against the reader `reader` takes: a named list of its
# arguments other than the file.
reader_options <- function(read, reader) {
  if (is.null(read)) return(list())
  if (!is.list(read) || is.data.frame(read)) {
    stop_input("`read` must be a list of reader options, such as list(time_unit = \"ms\"), not %s.",
               describe(read))
  }
  if (!length(read)) return(list())
  given <- names(read)
  if (is.null(given) || !all(nzchar(given))) {
    stop_input("Every option in `read` needs a name, such as list(time_unit = \"ms\").")
  }
  if (anyDuplicated(given)) {
    stop_input("`read` gives the option `%s` twice.", given[anyDuplicated(given)])
  }
  takes <- setdiff(names(formals(get(reader, mode = "function"))), "...")[-1L]
  unknown <- setdiff(given, takes)
  if (length(unknown)) {
    stop_input("`%s` in `read` is not an option of %s(), which takes %s.", unknown[1L], reader,
               paste0("`", takes, "`", collapse = ", "))
  }
  read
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

# The recording, in seconds, of flat spikes read from a file: `times` (finite) in `time_unit`,
# `channel` the position in `channel_names` of each spike's channel (every name a channel,
# silent ones included). `rec_time` is c(start, end) in seconds, either NA (or NULL for
# both) for its default; `channels` and `spike_data` (one row per spike, in file order)
# are kept. Messages name the file by `label`, a spike by `locate(row)` ("line 12") and
# a channel as a `what` ("unit"); `no_end` is the message for spikes that leave the end
# unknown, and `sortable` whether the reader takes `sort`.
spikes_recording <- function(times, channel, channel_names, time_unit = "s",
                             sampling_rate = NULL, rec_time = NULL, sort = FALSE, label,
                             channels = NULL, spike_data = NULL, locate = spike_position,
                             what = "channel", no_end = NULL, sortable = TRUE) {
  divisor <- seconds_divisor(time_unit, sampling_rate)
  if (is.na(divisor)) {
    stop_input("The times of %s are in samples: give `sampling_rate` to turn them into seconds.",
               label)
  }
  # The readers give finite times: only a division can overflow.
  seconds <- if (divisor == 1) as.double(times) else times / divisor
  if (divisor != 1) check_finite_seconds(seconds, times, time_unit, label, locate)
  grouped <- spikes_by_channel(seconds, channel, channel_names)
  grouped <- order_trains(grouped, sort, label, locate, what, sortable)
  extent <- spikes_extent(grouped_ends(grouped), rec_time, label, no_end)
  check_spikes_within(grouped, extent, label, locate, what)
  if (!is.null(spike_data)) {
    spike_data <- spike_data[grouped$rows %||% seq_len(nrow(spike_data)), , drop = FALSE]
    rownames(spike_data) <- NULL
  }
  if (!is.null(sampling_rate)) sampling_rate <- as.double(sampling_rate)
  new_recording(new_layout(grouped$trains, extent), extent[1L], extent[2L], "s",
                sampling_rate, channels, spike_data)
}

# Where the spike of a row is, for messages of readers without lines.
spike_position <- function(row) sprintf("spike %s", format(row, scientific = FALSE))

# Every time in seconds a finite number; a time that is not is an error naming its spike.
check_finite_seconds <- function(seconds, times, time_unit, label, locate) {
  if (!anyNA(seconds) && all(is.finite(seconds))) return(invisible())
  r <- which(!is.finite(seconds))[1L]
  stop_input("%s of %s: the time %s%s is not a finite number of seconds.",
             capitalise(locate(r)), label, format(times[r], digits = 15),
             if (time_unit == "s") "" else paste0(" ", time_unit))
}

capitalise <- function(x) paste0(toupper(substr(x, 1L, 1L)), substring(x, 2L))

# The spikes grouped into one train per channel, channels in the order of their names:
# `trains`, `rows`, the row of each spike in layout order (NULL when the rows were in
# that order already), and the flat `spikes` in that order with each train's `first`
# position (0-based) and `counts`.
spikes_by_channel <- function(seconds, channel, channel_names) {
  n <- length(channel_names)
  rows <- if (is.unsorted(channel)) order(channel, method = "radix") else NULL
  spikes <- if (is.null(rows)) seconds else seconds[rows]
  counts <- tabulate(channel, n)
  first <- first_positions(counts)
  code <- as.integer(if (is.null(rows)) channel else channel[rows])
  trains <- split(spikes, structure(code, levels = as.character(seq_len(n)), class = "factor"))
  names(trains) <- channel_names
  list(trains = trains, rows = rows, first = first, counts = counts, spikes = spikes)
}

# The first and last spike of each train of grouped spikes (NA for a train without), from
# the flat spikes.
grouped_ends <- function(grouped) {
  counts <- grouped$counts
  some <- counts > 0L
  first <- last <- rep(NA_real_, length(counts))
  first[some] <- grouped$spikes[grouped$first[some] + 1]
  last[some] <- grouped$spikes[grouped$first[some] + counts[some]]
  list(first = first, last = last)
}

# The trains of grouped spikes whose times are not in ascending order.
unsorted_trains <- function(grouped) {
  spikes <- grouped$spikes
  n <- length(spikes)
  if (n < 2L) return(integer())
  drops <- which(spikes[-1L] < spikes[-n])
  if (!length(drops)) return(integer())
  # A drop from the last spike of one train to the first of the next is no fault.
  start <- grouped$first + 1
  within <- findInterval(drops, start) == findInterval(drops + 1, start)
  unique(findInterval(drops[within], start))
}

# The grouped trains with each in ascending order: a train out of order is an error naming
# its channel and the two spikes, or, with `sort`, sorted (with one warning, `rows`
# following the spikes).
order_trains <- function(grouped, sort, label, locate, what, sortable) {
  trains <- grouped$trains
  unsorted <- unsorted_trains(grouped)
  if (!length(unsorted)) return(grouped)
  nm <- names(trains)
  first <- grouped$first
  row_of <- function(k) if (is.null(grouped$rows)) k else grouped$rows[k]
  if (!sort) {
    k <- unsorted[1L]
    x <- trains[[k]]
    j <- which(diff(x) < 0)[1L] + 1L
    stop_input("The times of %s '%s' in %s are not in ascending order: %s (%s) comes after %s (%s).%s",
               what, nm[k], label, locate(row_of(first[k] + j)), format(x[j], digits = 15),
               locate(row_of(first[k] + j - 1L)), format(x[j - 1L], digits = 15),
               if (sortable) " Give `sort = TRUE` to sort them." else "")
  }
  rows <- grouped$rows %||% seq_len(sum(lengths(trains)))
  for (k in unsorted) {
    o <- order(trains[[k]], method = "radix")
    trains[[k]] <- trains[[k]][o]
    at <- first[k] + seq_along(o)
    rows[at] <- rows[at][o]
    grouped$spikes[at] <- trains[[k]]
  }
  warning(sprintf("The times of %d %s%s of %s (%s) were not in ascending order and have been sorted.",
                  length(unsorted), what, if (length(unsorted) == 1L) "" else "s", label,
                  paste0("'", utils::head(nm[unsorted], 3L), "'", collapse = ", ")),
          call. = FALSE)
  grouped$trains <- trains
  grouped$rows <- rows
  grouped
}

# The recording's start and end in seconds: those of `rec_time` that are given, else from
# 0 (or the first spike, if earlier) to the last spike; `ends` holds each train's first and
# last spike.
spikes_extent <- function(ends, rec_time, label, no_end) {
  start <- if (is.null(rec_time) || is.na(rec_time[1L])) NULL else rec_time[1L]
  end <- if (is.null(rec_time) || is.na(rec_time[2L])) NULL else rec_time[2L]
  if (is.null(end) && all(is.na(ends$last))) {
    stop_input(no_end %||% sprintf("%s holds no spike, so the recording's end is unknown.", label))
  }
  if (!is.null(start) && !is.null(end) && !(end > start)) {
    stop_input("The recording of %s would end (%s) before it starts (%s).", label,
               format(end, digits = 15), format(start, digits = 15))
  }
  if (is.null(start) && !is.null(end) && !all(is.na(ends$first)) &&
      end <= min(0, min(ends$first, na.rm = TRUE))) {
    stop_input("The recording of %s would end (%s) before its first spike.", label,
               format(end, digits = 15))
  }
  if (is.null(end) && !is.null(start) && start >= max(ends$last, na.rm = TRUE)) {
    stop_input("The recording of %s would start (%s) after its last spike.", label,
               format(start, digits = 15))
  }
  default_extent(ends, start, end)
}

# Every spike within the extent; one outside is an error naming its channel and spike.
check_spikes_within <- function(grouped, extent, label, locate, what) {
  trains <- grouped$trains
  ends <- grouped_ends(grouped)
  outside <- which(ends$first < extent[1L] | ends$last > extent[2L])
  if (!length(outside)) return(invisible())
  k <- outside[1L]
  x <- trains[[k]]
  j <- which(x < extent[1L] | x > extent[2L])[1L]
  row <- grouped$first[k] + j
  if (!is.null(grouped$rows)) row <- grouped$rows[row]
  stop_input("%s of %s: %s '%s' has a spike at %s, outside the recording (%s to %s).",
             capitalise(locate(row)), label, what, names(trains)[k], format(x[j], digits = 15),
             format(extent[1L], digits = 15), format(extent[2L], digits = 15))
}

# The recording with its times in seconds (as every reader returns it), for the writers.
recording_in_seconds <- function(rec) {
  if (identical(rec$unit, "s")) return(rec)
  divisor <- seconds_divisor(rec$unit, rec$sampling_rate)
  if (is.na(divisor)) {
    stop_input("The recording's times are in samples and it has no sampling rate: give it one to turn them into seconds.")
  }
  trains <- lapply(as.list(rec), function(t) t / divisor)
  extent <- c(rec$start, rec$end) / divisor
  new_recording(new_layout(trains, extent), extent[1L], extent[2L], "s", rec$sampling_rate,
                rec$channels, rec$spike_data)
}
