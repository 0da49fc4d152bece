#' Read and write the units table of an NWB file
#'
#' Neurodata Without Borders (NWB 2) files are HDF5 files; their units table, `/units`,
#' holds the spike times of every unit: one dataset `spike_times` (seconds, every unit's
#' spikes one after the other) and `spike_times_index`, whose element k is the end (one
#' past the last position) of unit k's spikes, with an `id` per unit. `read_nwb_units()`
#' reads it into a [recording()]; `write_nwb_units()` writes a recording as a minimal NWB
#' file: the groups and attributes every NWB 2 file has and the units table. Both need the
#' package hdf5r.
#'
#' @section What is read and written:
#' * Names: the column `unit_name`, which `write_nwb_units()` writes with the channels'
#'   names; for other files the units' ids.
#' * The extent: `obs_intervals` (the observation intervals of each unit, by
#'   `obs_intervals_index`; written as the recording's start and end for every unit); the
#'   recording runs from the earliest start to the latest end. Without them it runs from 0
#'   (or the first spike, if earlier) to the last spike.
#' * Gaps: a unit may have several intervals with gaps between them. A spike of a unit
#'   outside every one of its intervals is an error naming the unit, the time and the
#'   file. The intervals read are kept as the attribute `obs_intervals` of the recording:
#'   a data frame with one row per interval, in the order of the file, of `unit` (the
#'   unit's name), `start` and `end` (seconds). They describe the file only: no statistic
#'   uses them (rates, correlations and surrogates run over the whole extent, gaps
#'   included), and a recording made from this one (by subsetting, for instance) does not
#'   keep them.
#' * Index columns (`spike_times_index`, `obs_intervals_index`): an entry that is not a
#'   whole number (a fraction, NaN), that falls below the one before, or that lies beyond
#'   the elements it indexes, and a last entry other than their number, is an error naming
#'   the file and the position.
#' * Group labels: the column `quality` (written from the channels' `group`).
#' * Positions: a recording with positions `x` and `y` gets an electrodes table
#'   (`/general/extracellular_ephys/electrodes`, one electrode per unit, in one electrode
#'   group on one device) whose columns `rel_x` and `rel_y` (the position within the
#'   electrode group, in µm) hold them, and the units' `electrodes` column points at their
#'   electrode. Reading takes `rel_x`/`rel_y`, else `x`/`y`, of each unit's first
#'   electrode, and, where the electrodes belong to more than one electrode group (the
#'   wells of a plate, the shanks of a probe), the name of its group (`group_name`) as
#'   the channel table's column `electrode_group` (see `within` in
#'   [analyse_recording()]).
#' * Times are in seconds, relative to the file's `timestamps_reference_time` (the
#'   session's start, written with `session_start_time` as ISO 8601 text to the
#'   microsecond, rounded); the recording's sampling rate is written as the `resolution` of
#'   `spike_times` and read back from it. A recording without channels cannot be written:
#'   its units table would hold no extent.
#'
#' Every typed group and dataset carries the attributes NWB readers look for:
#' `neurodata_type`, `namespace` (`core` or `hdmf-common`) and a fresh `object_id`; the
#' tables carry `colnames` and `description`, the index columns a `target` reference. The
#' file is written to a temporary file beside `file` (beside the file a symbolic link leads
#' to), read back and checked, and only then renamed over it; a failed write is an error
#' that leaves the old file as it was, and a device or other special file is refused. No
#' cached schema (`/specifications`) is written.
#'
#' @param file The NWB (HDF5) file.
#' @param sort `FALSE` to stop at a unit whose spike times are not in ascending order;
#'   `TRUE` to sort them, with a warning.
#' @return `read_nwb_units()`: a [recording()] in seconds, one channel per unit, in the
#'   order of the table.
#' @seealso [read_spikes()], [read_phy()].
#' @examples
#' if (requireNamespace("hdf5r", quietly = TRUE)) {
#'   rec <- recording(list(u1 = c(0.5, 1.25), u2 = numeric(), u3 = 2), rec_time = 3,
#'                    x = c(0, 200, 400), y = 0, group = c("good", "mua", "good"))
#'   path <- tempfile(fileext = ".nwb")
#'   write_nwb_units(rec, path, session_description = "an example")
#'   back <- read_nwb_units(path)
#'   back
#'   back$channels
#' }
#' @export
read_nwb_units <- function(file, sort = FALSE) {
  need_hdf5r("read_nwb_units")
  sort <- check_flag(sort, "sort")
  path <- check_input_path(file)
  read_nwb(path, quote_path(file), sort)
}

# Reads the units table of the NWB file `path`, named `label` in messages.
read_nwb <- function(path, label, sort) {
  h5 <- open_hdf5(path, label)
  on.exit(h5$close_all())
  units <- nwb_units_table(h5, label)
  spikes <- nwb_spike_times(units, label)
  n <- length(spikes$ends)
  nm <- text_column(units, "unit_name", n)
  if (is.null(nm)) nm <- format_ids(spikes$ids)
  check_channel_names(nm, label)
  channels <- data.frame(name = nm, stringsAsFactors = FALSE)
  quality <- text_column(units, "quality", n)
  if (!is.null(quality)) channels$group <- ifelse(nzchar(quality), quality, NA_character_)
  positions <- unit_positions(h5, units, n)
  if (!is.null(positions)) channels <- cbind(channels, positions)
  counts <- diff(c(0, spikes$ends))
  intervals <- obs_intervals(units, label, nm)
  rec <- spikes_recording(spikes$times, rep.int(seq_len(n), counts), nm, "s",
                          nwb_sampling_rate(units), obs_extent(intervals), sort, label,
                          channels, what = "unit",
                          no_end = sprintf("The units table of %s holds no spike and no obs_intervals, so the recording's end is unknown.",
                                           label))
  if (is.null(intervals)) return(rec)
  check_within_intervals(as.list(rec), intervals, label)
  intervals$unit <- nm[intervals$unit]
  attr(rec, "obs_intervals") <- intervals
  rec
}

# The units table of an open NWB file.
nwb_units_table <- function(h5, label) {
  if (!h5$exists("units")) {
    stop_input("%s has no units table (no group /units): it holds no sorted spikes.", label)
  }
  units <- h5[["units"]]
  if (!inherits(units, "H5Group")) stop_input("/units of %s is not a table.", label)
  type <- read_attr(units, "neurodata_type")
  if (!is.null(type) && !type %in% c("Units", "DynamicTable")) {
    stop_input("/units of %s is a %s, not a units table.", label, type)
  }
  if (!units$exists("spike_times") || !units$exists("spike_times_index")) {
    if (units$exists("spike_times")) {
      stop_input("The units table of %s has spike_times but no spike_times_index.", label)
    }
    stop_input("The units table of %s has no spike_times.", label)
  }
  units
}

# The units' spike times, one unit after another, the end of each unit's (its
# spike_times_index) and their ids, checked to partition the times.
nwb_spike_times <- function(units, label) {
  times <- as.double(units[["spike_times"]]$read())
  ends <- as.double(units[["spike_times_index"]]$read())
  ids <- if (units$exists("id")) as.double(units[["id"]]$read()) else seq_along(ends) - 1
  n <- length(ends)
  if (length(ids) != n) {
    stop_input("The units table of %s has %d ids but %d entries in spike_times_index.", label,
               length(ids), n)
  }
  check_index(ends, length(times), "spike_times_index", "spike times", label)
  if (!n && length(times)) {
    stop_input("The units table of %s has %s spike times but no unit in its spike_times_index.",
               label, format(length(times), big.mark = ","))
  }
  if (anyNA(times) || !all(is.finite(times))) {
    stop_input("The spike_times of %s hold a time that is not a finite number (position %d).",
               label, which(!is.finite(times))[1L])
  }
  list(times = times, ends = ends, ids = ids)
}

# The index column `name` of a ragged column of `count` elements (`what`): every entry a
# whole number, none below the one before, the last `count`; else an error naming the
# file and the position.
check_index <- function(ends, count, name, what, label) {
  n <- length(ends)
  if (!n) return(invisible())
  bad <- which(!is.finite(ends) | ends != round(ends))
  if (length(bad)) {
    stop_input("The %s of %s holds %s at position %d: each entry is the number of %s up to the end of its unit, a whole number.",
               name, label, format(ends[bad[1L]]), bad[1L], what)
  }
  fault <- function(fmt, ...) {
    stop_input("The %s of %s does not partition its %s %s: %s", name, label,
               format(count, big.mark = ","), what, sprintf(fmt, ...))
  }
  if (ends[1L] < 0) fault("it holds %s at position 1, below 0.", format(ends[1L]))
  beyond <- which(ends > count)
  if (length(beyond)) {
    fault("it holds %s at position %d, beyond their number.", format(ends[beyond[1L]]),
          beyond[1L])
  }
  falls <- which(diff(ends) < 0)
  if (length(falls)) {
    k <- falls[1L] + 1L
    fault("it falls from %s to %s at position %d.", format(ends[k - 1L]), format(ends[k]), k)
  }
  if (ends[n] != count) {
    fault("its last entry (position %d) is %s: it must rise to their number.", n, format(ends[n]))
  }
  invisible()
}

# The sampling rate the resolution of spike_times gives, or NULL.
nwb_sampling_rate <- function(units) {
  resolution <- read_attr(units[["spike_times"]], "resolution")
  if (!is.numeric(resolution) || length(resolution) != 1L || !is.finite(resolution) ||
      resolution <= 0) {
    return(NULL)
  }
  # 1 / (1 / rate) can miss a whole rate by a rounding
  rate <- 1 / resolution
  whole <- round(rate)
  if (abs(rate - whole) < 1e-9 * rate) whole else rate
}

#' @rdname read_nwb_units
#' @param x A [recording()], or a list of spike trains (which gets the default extent of
#'   [recording()]).
#' @param session_description,identifier,session_start_time What the file says of the
#'   session: a description, a unique identifier (by default a fresh UUID) and the time
#'   the session started (a `POSIXct`, by default now), the zero of every time in the file.
#' @return `write_nwb_units()`: `file`, invisibly.
#' @export
write_nwb_units <- function(x, file, session_description = "Spike times written by Brivane",
                            identifier = NULL, session_start_time = Sys.time()) {
  need_hdf5r("write_nwb_units")
  rec <- as_recording(x, "x")
  path <- check_output_path(file)
  label <- quote_path(file)
  for (arg in c("session_description", "identifier")) {
    v <- get(arg)
    if (!is.null(v) && (!is.character(v) || length(v) != 1L || is.na(v))) {
      stop_input("`%s` must be one string, not %s.", arg, shown(v))
    }
  }
  if (!inherits(session_start_time, "POSIXct") || length(session_start_time) != 1L ||
      is.na(session_start_time)) {
    stop_input("`session_start_time` must be one time (POSIXct), not %s.", describe(session_start_time))
  }
  if (!length(rec)) {
    stop_input("`x` has no channels: an NWB units table needs at least one unit, which holds the recording's extent.")
  }
  if (identical(rec$unit, "samples") && is.null(rec$sampling_rate)) {
    stop_input("The recording's times are in samples and it has no sampling rate: NWB files hold seconds.")
  }
  rec <- recording_in_seconds(rec)
  write_replacing(path, function(tmp) {
    tryCatch(write_nwb_file(tmp, rec, session_description,
                            if (is.null(identifier)) uuid() else identifier,
                            session_start_time),
             error = function(e) {
               stop_input("Writing %s failed: %s", label, conditionMessage(e))
             })
    back <- tryCatch(read_nwb(tmp, label, FALSE), error = function(e) {
      stop_input("Writing %s failed: the file written does not read back (%s)", label,
                 conditionMessage(e))
    })
    if (!identical(unname(as.list(back)), unname(as.list(rec))) ||
        !identical(names(back), names(rec)) ||
        !identical(c(back$start, back$end), c(rec$start, rec$end))) {
      stop_input("Writing %s failed: the file written does not hold the recording's spikes.", label)
    }
  }, label = label)
  invisible(file)
}

need_hdf5r <- function(fn) {
  if (!requireNamespace("hdf5r", quietly = TRUE)) {
    stop_input("%s() needs the package hdf5r, which is not installed: install it (on Debian and Ubuntu: apt-get install r-cran-hdf5r; elsewhere: install.packages(\"hdf5r\")).",
               fn)
  }
}

hdf5_signature <- as.raw(c(0x89, 0x48, 0x44, 0x46, 0x0d, 0x0a, 0x1a, 0x0a))

open_hdf5 <- function(path, label) {
  if (!identical(readBin(path, "raw", 8L), hdf5_signature) && !hdf5r::is.h5file(path)) {
    stop_input("%s is not an HDF5 file, so not an NWB file.", label)
  }
  tryCatch(hdf5r::H5File$new(path, mode = "r"), error = function(e) {
    stop_input("%s cannot be opened as an HDF5 file: %s", label,
               strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1L]][1L])
  })
}

read_attr <- function(obj, name) {
  if (!obj$attr_exists(name)) return(NULL)
  obj$attr_open(name)$read()
}

# A text column of the table with one value per unit, or NULL.
text_column <- function(table, name, n) {
  if (!table$exists(name)) return(NULL)
  v <- table[[name]]$read()
  if (!is.character(v) || length(v) != n) return(NULL)
  v
}

# The units' observation intervals: a data frame of `unit` (its position, of the names
# `nm`), `start` and `end` (seconds), one row per interval in the order of the file; NULL
# where the table has none. An interval that ends before it starts is an error naming its
# unit.
obs_intervals <- function(units, label, nm) {
  if (!units$exists("obs_intervals")) return(NULL)
  m <- units[["obs_intervals"]]$read()
  # An (n, 2) dataset of HDF5 reads as a 2 x n matrix: starts in row 1, ends in row 2
  # (for one interval, as a vector of two).
  if (!is.matrix(m) && length(m) == 2L) m <- matrix(m, nrow = 2L)
  if (!is.matrix(m) || nrow(m) != 2L || !ncol(m) || !all(is.finite(m))) {
    stop_input("The obs_intervals of %s are not pairs of start and end times.", label)
  }
  n <- length(nm)
  if (units$exists("obs_intervals_index")) {
    ends <- as.double(units[["obs_intervals_index"]]$read())
    if (length(ends) != n) {
      stop_input("The obs_intervals_index of %s has %d entries for %d units.", label,
                 length(ends), n)
    }
    check_index(ends, ncol(m), "obs_intervals_index", "observation intervals", label)
    unit <- rep.int(seq_len(n), diff(c(0, ends)))
  } else if (ncol(m) == n) {
    unit <- seq_len(n)
  } else {
    stop_input("The obs_intervals of %s hold %d intervals for %d units and no obs_intervals_index says whose they are.",
               label, ncol(m), n)
  }
  backwards <- which(m[2L, ] < m[1L, ])
  if (length(backwards)) {
    k <- backwards[1L]
    stop_input("The obs_intervals of %s run backwards: interval %d (of unit '%s') ends at %s s, before it starts (%s s).",
               label, k, nm[unit[k]], format(m[2L, k], digits = 15), format(m[1L, k], digits = 15))
  }
  data.frame(unit = unit, start = m[1L, ], end = m[2L, ])
}

# The recording's extent by the observation intervals: the earliest start and the latest
# end, NA where there are none.
obs_extent <- function(intervals) {
  if (is.null(intervals)) return(c(NA_real_, NA_real_))
  c(min(intervals$start), max(intervals$end))
}

# Every spike of a unit within one of its observation intervals (ends included); one in a
# gap between them, or of a unit without any, is an error naming the unit and the time.
check_within_intervals <- function(trains, intervals, label) {
  rows <- split(seq_len(nrow(intervals)), factor(intervals$unit, levels = seq_along(trains)))
  for (k in seq_along(trains)) {
    x <- trains[[k]]
    if (!length(x)) next
    own <- intervals[rows[[k]], , drop = FALSE]
    own <- own[order(own$start), , drop = FALSE]
    # Every interval up to the last one starting at or before a spike starts before it, so
    # one of them holds it exactly when the latest end among them is not before it.
    reach <- cummax(own$end)
    at <- findInterval(x, own$start)
    outside <- which(at == 0L | x > reach[pmax(at, 1L)])
    if (!length(outside)) next
    t <- x[outside[1L]]
    shown_intervals <- if (nrow(own)) {
      paste(utils::head(sprintf("%s to %s s", format(own$start, digits = 15),
                                format(own$end, digits = 15)), 4L), collapse = ", ")
    } else {
      "none"
    }
    stop_input("Unit '%s' of %s has a spike at %s s, outside its observation intervals (%s)%s.",
               names(trains)[k], label, format(t, digits = 15), shown_intervals,
               if (nrow(own) > 4L) sprintf(" and %d more", nrow(own) - 4L) else "")
  }
  invisible()
}

# Each unit's first electrode's position, within its group (rel_x, rel_y) or else in
# the brain (x, y), and its group's name (electrode_group) where there are several
# groups; NULL where the table says neither.
unit_positions <- function(h5, units, n) {
  if (!units$exists("electrodes")) return(NULL)
  region <- units[["electrodes"]]
  rows <- as.double(region$read())
  if (units$exists("electrodes_index")) {
    ends <- as.double(units[["electrodes_index"]]$read())
    if (length(ends) != n) return(NULL)
    starts <- c(0, ends[-n])
    first <- ifelse(ends > starts, rows[starts + 1], NA)
  } else {
    if (length(rows) != n) return(NULL)
    first <- rows
  }
  table_path <- "general/extracellular_ephys/electrodes"
  if (region$attr_exists("table")) {
    target <- region$attr_open("table")$read()$dereference(obj = h5)[[1L]]
    table_path <- target$get_obj_name()
  }
  if (!h5$exists(table_path)) return(NULL)
  table <- h5[[table_path]]
  columns <- if (table$exists("rel_x")) c("rel_x", "rel_y") else c("x", "y")
  get <- function(column) {
    if (!table$exists(column)) return(rep(NA_real_, n))
    as.double(table[[column]]$read())[first + 1]
  }
  out <- if (table$exists(columns[1L])) data.frame(x = get(columns[1L]), y = get(columns[2L]))
  groups <- if (table$exists("group_name")) as.character(table[["group_name"]]$read())
  if (length(unique(groups)) > 1L) {
    group <- data.frame(electrode_group = groups[first + 1], stringsAsFactors = FALSE)
    out <- if (is.null(out)) group else cbind(out, group)
  }
  out
}

# A random UUID (version 4), from the system's random bytes where there are some, so that
# the session's random numbers are not touched.
uuid <- function() {
  bytes <- tryCatch({
    con <- file("/dev/urandom", "rb", raw = TRUE)
    on.exit(close(con))
    readBin(con, "raw", 16L)
  }, error = function(e) raw(), warning = function(w) raw())
  if (length(bytes) != 16L) {
    seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
    on.exit(if (is.null(seed)) rm(".Random.seed", envir = globalenv()) else
      assign(".Random.seed", seed, globalenv()))
    bytes <- as.raw(sample.int(256L, 16L, replace = TRUE) - 1L)
  }
  bytes[7L] <- as.raw(bitwOr(bitwAnd(as.integer(bytes[7L]), 0x0fL), 0x40L))
  bytes[9L] <- as.raw(bitwOr(bitwAnd(as.integer(bytes[9L]), 0x3fL), 0x80L))
  hex <- paste(as.character(bytes), collapse = "")
  paste(substring(hex, c(1, 9, 13, 17, 21), c(8, 12, 16, 20, 32)), collapse = "-")
}

# A time as ISO 8601 text to the microsecond (rounded) with its offset from UTC, as NWB
# wants it.
iso_time <- function(t) {
  # format() truncates fractional seconds, so the microseconds are rounded by hand and a
  # carry into the next second goes into the whole seconds formatted.
  seconds <- as.double(t)
  micro <- round((seconds - floor(seconds)) * 1e6)
  whole <- floor(seconds) + (micro == 1e6)
  micro[micro == 1e6] <- 0
  whole <- .POSIXct(whole, attr(t, "tzone"))
  text <- paste0(format(whole, "%Y-%m-%dT%H:%M:%S"), sprintf(".%06d", as.integer(micro)),
                 format(whole, "%z"))
  sub("([+-][0-9]{2})([0-9]{2})$", "\\1:\\2", text)
}

# Writes the NWB file of the recording `rec` (in seconds): the file's required groups and
# datasets, the units table and, where the recording has positions, its electrodes.
write_nwb_file <- function(path, rec, description, identifier, started) {
  h5 <- hdf5r::H5File$new(path, mode = "w")
  on.exit(h5$close_all())
  write_nwb_root(h5, description, identifier, started)
  ch <- rec$channels
  positions <- all(c("x", "y") %in% names(ch)) && length(rec) > 0L
  if (positions) write_nwb_electrodes(h5, ch)
  write_nwb_units_table(h5, rec, positions)
  h5$flush()
  invisible()
}

# A variable-length UTF-8 string type of HDF5.
nwb_text_type <- function() {
  text <- hdf5r::H5T_STRING$new(size = Inf)
  text$set_cset("UTF-8")
  text
}

nwb_scalar <- function() hdf5r::H5S$new("scalar")

# Puts the attribute `name` on `obj`: a string, strings, or a scalar number or reference.
nwb_attr <- function(obj, name, value) {
  if (is.character(value)) {
    space <- if (length(value) == 1L) nwb_scalar() else hdf5r::H5S$new(dims = length(value))
    obj$create_attr(name, robj = value, dtype = nwb_text_type(), space = space)
  } else {
    obj$create_attr(name, robj = value, space = nwb_scalar())
  }
}

# Marks `obj` as an NWB object of `type` in `namespace`, with a fresh object id and, if
# given, a description; returns it.
nwb_typed <- function(obj, type, namespace, description = NULL) {
  nwb_attr(obj, "neurodata_type", type)
  nwb_attr(obj, "namespace", namespace)
  nwb_attr(obj, "object_id", uuid())
  if (!is.null(description)) nwb_attr(obj, "description", description)
  obj
}

# A text dataset `name` in `group`: a scalar string, or a vector of strings.
nwb_text <- function(group, name, value, scalar_value = TRUE) {
  if (scalar_value) {
    group$create_dataset(name, robj = value, dtype = nwb_text_type(), space = nwb_scalar(),
                         chunk_dims = NULL)
  } else {
    group$create_dataset(name, robj = value, dtype = nwb_text_type(), chunk_dims = NULL)
  }
}

# A column of a dynamic table, typed as `type` (VectorData by default); returns it.
nwb_column <- function(table, name, value, description, dtype = NULL, type = "VectorData") {
  ds <- if (is.character(value)) {
    table$create_dataset(name, robj = value, dtype = nwb_text_type(), chunk_dims = NULL)
  } else {
    table$create_dataset(name, robj = value, dtype = dtype, chunk_dims = NULL)
  }
  nwb_typed(ds, type, "hdmf-common", description)
}

# The index column `name` of a ragged column `target`: the end of each row's elements.
nwb_index <- function(table, name, ends, target) {
  type <- if (length(ends) && ends[length(ends)] >= 2^32) hdf5r::h5types$H5T_STD_U64LE else
    hdf5r::h5types$H5T_STD_U32LE
  ds <- nwb_column(table, name, as.double(ends), sprintf("Index for VectorData '%s'", target),
                   type, "VectorIndex")
  ds$create_attr("target", robj = table$create_reference(name = target), space = nwb_scalar())
}

# The root of the file: its type, version, session and the groups every NWB file has.
write_nwb_root <- function(h5, description, identifier, started) {
  nwb_typed(h5, "NWBFile", "core")
  nwb_attr(h5, "nwb_version", "2.7.0")
  nwb_text(h5, "file_create_date", iso_time(Sys.time()), scalar_value = FALSE)
  nwb_text(h5, "identifier", identifier)
  nwb_text(h5, "session_description", description)
  nwb_text(h5, "session_start_time", iso_time(started))
  nwb_text(h5, "timestamps_reference_time", iso_time(started))
  for (g in c("acquisition", "analysis", "processing", "stimulus", "stimulus/presentation",
              "stimulus/templates", "general")) {
    h5$create_group(g)
  }
  invisible()
}

# The electrodes table, one electrode per channel of `ch` at its position, in one
# electrode group on one device.
write_nwb_electrodes <- function(h5, ch) {
  n <- nrow(ch)
  h5$create_group("general/devices")
  nwb_typed(h5$create_group("general/devices/array"), "Device", "core",
        "The electrode array of the recording")
  h5$create_group("general/extracellular_ephys")
  group <- nwb_typed(h5$create_group("general/extracellular_ephys/array"), "ElectrodeGroup",
                 "core", "The electrodes of the array")
  nwb_attr(group, "location", "unknown")
  group$link_create_soft("/general/devices/array", "device")
  electrodes <- nwb_typed(h5$create_group("general/extracellular_ephys/electrodes"),
                      "DynamicTable", "hdmf-common", "The electrodes, one per unit")
  nwb_attr(electrodes, "colnames", c("location", "group", "group_name", "rel_x", "rel_y"))
  nwb_typed(electrodes$create_dataset("id", robj = seq_len(n) - 1L,
                                  dtype = hdf5r::h5types$H5T_STD_I32LE, chunk_dims = NULL),
        "ElementIdentifiers", "hdmf-common")
  nwb_column(electrodes, "location", rep("unknown", n), "The location of each electrode")
  refs <- lapply(seq_len(n), function(k) {
    h5$create_reference(name = "general/extracellular_ephys/array")
  })
  group_refs <- hdf5r::H5R_OBJECT$new(num = n, id = h5)
  group_refs$ref <- do.call(c, lapply(refs, function(r) r$ref))
  ds <- electrodes$create_dataset("group", robj = group_refs, chunk_dims = NULL)
  nwb_typed(ds, "VectorData", "hdmf-common", "The electrode group of each electrode")
  nwb_column(electrodes, "group_name", rep("array", n), "The name of each electrode's group")
  nwb_column(electrodes, "rel_x", as.double(ch$x), "x position within the array, in \u00b5m",
             hdf5r::h5types$H5T_IEEE_F64LE)
  nwb_column(electrodes, "rel_y", as.double(ch$y), "y position within the array, in \u00b5m",
             hdf5r::h5types$H5T_IEEE_F64LE)
  invisible()
}

# The units table: every channel's spike times (seconds), the recording's extent as each
# unit's observation interval, names, quality labels and, with `positions`, electrodes.
write_nwb_units_table <- function(h5, rec, positions) {
  n <- length(rec)
  ch <- rec$channels
  units <- nwb_typed(h5$create_group("units"), "Units", "core", "The spike times of every unit")
  colnames <- c("spike_times", "obs_intervals", if (positions) "electrodes", "unit_name",
                if ("group" %in% names(ch)) "quality")
  nwb_attr(units, "colnames", colnames)
  nwb_typed(units$create_dataset("id", robj = seq_len(n) - 1L, dtype = hdf5r::h5types$H5T_STD_I32LE,
                             chunk_dims = NULL),
        "ElementIdentifiers", "hdmf-common")
  spikes <- nwb_column(units, "spike_times", rec$layout$spikes,
                       "The spike times of each unit, in seconds", hdf5r::h5types$H5T_IEEE_F64LE)
  if (!is.null(rec$sampling_rate)) {
    spikes$create_attr("resolution", robj = 1 / rec$sampling_rate, space = nwb_scalar())
  }
  nwb_index(units, "spike_times_index", cumsum(as.double(rec$layout$counts)), "spike_times")
  nwb_column(units, "obs_intervals", rbind(rep(rec$start, n), rep(rec$end, n)),
             "The observation interval of each unit, in seconds", hdf5r::h5types$H5T_IEEE_F64LE)
  nwb_index(units, "obs_intervals_index", seq_len(n), "obs_intervals")
  if (positions) {
    region <- nwb_column(units, "electrodes", seq_len(n) - 1L, "The electrode of each unit",
                         hdf5r::h5types$H5T_STD_I32LE, "DynamicTableRegion")
    region$create_attr("table",
                       robj = h5$create_reference(name = "general/extracellular_ephys/electrodes"),
                       space = nwb_scalar())
    nwb_index(units, "electrodes_index", seq_len(n), "electrodes")
  }
  nwb_column(units, "unit_name", names(rec), "The name of each unit's channel")
  if ("group" %in% names(ch)) {
    quality <- as.character(ch$group)
    quality[is.na(quality)] <- ""
    nwb_column(units, "quality", quality, "The quality label of each unit")
  }
  invisible()
}
