#' Read and write spike times as text
#'
#' A text file of spikes has one spike a line: the spike's channel and its time, in columns
#' separated by commas, tabs or spaces, under a header line that names the columns. Other
#' columns are ignored, or kept as per-spike data (`keep`). Files compressed with gzip,
#' bzip2 or xz are read and written as such (told by their content when read, by a name
#' ending in `.gz`, `.bz2` or `.xz` when written).
#'
#' @section The file written:
#' `write_spikes()` writes a header of comment lines (starting with `#`) that say what the
#' spikes alone cannot: the unit of the times (seconds), the recording's start and end,
#' the sampling rate if known, and every channel, silent ones included, in order, with its per-channel
#' data (`x`, `y`, `group`, ...) as comma-separated values. Then come the column header
#' `time,channel` and one line per spike, channel after channel, each channel's spikes in
#' ascending order:
#'
#' ```
#' # brivane spike times 1
#' # unit: s
#' # start: 0
#' # end: 600
#' # channels: name,x,y
#' # channel: ch11,0,200
#' # channel: ch12,0,400
#' time,channel
#' 4.3494,ch12
#' 12345678901234567e-16,ch12
#' ```
#'
#' Each time is written so that it reads back as exactly the same number: with the digits
#' it needs when a channel's times have few, otherwise as 17 significant digits in the
#' form of an integer and a power of ten (as in the last line above), which every reader of
#' numbers understands. Tables and spreadsheets read such a file as a CSV file whose
#' comment lines start with `#`. Per-spike data are not written.
#'
#' Every file is first written to a temporary file in the destination's folder and read
#' back whole; only when it holds every spike exactly does it replace the destination, so a
#' failed write (a full disk, an interruption) is an error and leaves an existing file as
#' it was. A destination that is a symbolic link has the file it leads to replaced, the
#' link kept; a device, a named pipe or any other file that is not a regular file is
#' refused. A process killed while it writes leaves its temporary file, named
#' `.<name>.brivane-tmp-<process>-...`, which the next write to the same file removes.
#'
#' @section Reading:
#' The columns are found by their names in the header line (`channel` and `time`, or the
#' names given). A file without a header line (the older two-column form, such as the
#' bundled example's predecessors) is read as channel and time, in that order; its channel
#' names hold no white space. The first line is a header only if it names the columns: a
#' first line whose time is not a number is an error, not a header. A file written by
#' `write_spikes()` gives back the recording written: the same times, channels and extent.
#' For other files the recording starts at 0 (or at its first spike, if earlier) and ends
#' at its last spike, unless `rec_time` says otherwise. A channel named `NA` is a channel
#' of that name.
#'
#' Every recording read is in seconds: times are divided into seconds from the unit
#' `time_unit` or the file's header says (a header's `# unit: ms` included). A warning says when
#' they look like another unit than the one given: a recording longer than a day, or most
#' intervals between a channel's spikes shorter than 1 ms.
#'
#' Anything that would make the spikes read differ from the file's is an error that
#' names the file and the line: a column missing, a time that is not a number (a decimal
#' comma, a word, a NUL byte) or beyond the range of a double, a time missing, a line with more or fewer fields than the
#' header, a channel's times out of order (unless `sort = TRUE`), a compressed file that is
#' cut short or corrupt, a binary or UTF-16 file, a folder or a file that cannot be read.
#'
#' @param file The file's name. `read_spikes()` also takes a connection, read to its end.
#' @param channel,time The names of the channel and time columns.
#' @param time_unit The unit of the times in the file: `"s"`, `"ms"`, `"us"` or
#'   `"samples"` (which needs `sampling_rate`). By default, seconds, or the unit the file
#'   declares in its header (`# unit: ms`). The times are divided into seconds: the
#'   recording's `$unit` is always `"s"`.
#' @param sampling_rate The sampling rate in Hz, to convert times in samples, and kept in
#'   the recording.
#' @param sort `FALSE` (the default) to stop at a channel whose times in the file are not
#'   in ascending order; `TRUE` to sort them, with a warning.
#' @param keep Other columns to keep as per-spike data, by name (`TRUE` for all), in the
#'   recording's `spike_data`.
#' @param rec_time The recording's start and end, `c(start, end)`, in seconds whatever the
#'   unit of the file's times, for a file that does not say them; `NA` for either takes
#'   its default (`c(NA, 600)`: from 0, or the first spike, to 600 s).
#' @param ... Deprecated names: `start` and `end` of `read_spikes()`, the recording's
#'   start and end in the unit of the file's times (give `rec_time`), and `trains` of
#'   `write_spikes()` (give `x`). Any other argument is an error rather than ignored.
#' @return `read_spikes()`: a [recording()] in seconds, which every statistic takes.
#' @examples
#' path <- system.file("extdata", "mea60.csv.gz", package = "Brivane")
#' rec <- read_spikes(path, rec_time = c(0, 600))
#' rec
#' lengths(rec)[1:6]
#'
#' out <- tempfile(fileext = ".csv")
#' write_spikes(rec[1:3], out)
#' readLines(out, n = 10)
#' back <- read_spikes(out)
#' identical(as.list(back), as.list(rec[1:3]))
#' c(back$start, back$end)
#'
#' # a file with times in milliseconds and an extra column, read in seconds
#' ms <- tempfile(fileext = ".csv")
#' writeLines(c("electrode,t_ms,amplitude", "e1,12.5,-40", "e2,30,-55", "e1,1500,-38"), ms)
#' rec <- read_spikes(ms, channel = "electrode", time = "t_ms", time_unit = "ms",
#'                    keep = "amplitude", rec_time = c(0, 2))
#' rec[["e1"]]
#' rec$spike_data
#' @export
read_spikes <- function(file, channel = "channel", time = "time",
                        time_unit = c("s", "ms", "us", "samples"), sampling_rate = NULL,
                        sort = FALSE, keep = NULL, rec_time = NULL, ...) {
  renamed_args(list(...), c(start = "rec_time", end = "rec_time"), "read_spikes()")
  extent <- read_extent(rec_time, list(...))
  for (arg in c("channel", "time")) {
    v <- get(arg)
    if (!is.character(v) || length(v) != 1L || is.na(v) || !nzchar(v)) {
      stop_input("`%s` must be the name of a column, not %s.", arg, shown(v))
    }
  }
  if (channel == time) stop_input("`channel` and `time` must name two different columns.")
  unit <- if (missing(time_unit)) NULL else match_unit(time_unit)
  sort <- check_flag(sort, "sort")
  if (!is.null(sampling_rate)) sampling_rate <- check_positive(sampling_rate, "sampling_rate")
  if (inherits(file, "connection")) {
    path <- tempfile(fileext = ".txt")
    on.exit(unlink(path), add = TRUE)
    writeLines(readLines(file, warn = FALSE), path)
    label <- "the connection"
  } else {
    path <- check_input_path(file)
    label <- quote_path(file)
  }
  read_text_spikes(path, label, channel, time, unit, sampling_rate, sort, keep, extent)
}

# The extent read_spikes() is given: `rec_time`, in seconds, or the deprecated `start` and
# `end` of `old`, in the file's unit. Returns c(start, end), NA where not given, and
# whether it is in the file's unit.
read_extent <- function(rec_time, old) {
  if (length(old)) {
    if (!is.null(rec_time)) {
      stop_input("Give the recording's extent as `rec_time` alone, not with `start` or `end`.")
    }
    for (arg in names(old)) {
      v <- old[[arg]]
      if (!is.null(v) && (!is.numeric(v) || length(v) != 1L || !is.finite(v))) {
        stop_input("`%s` must be a finite number, not %s.", arg, shown(v))
      }
    }
    given <- c(old$start %||% NA_real_, old$end %||% NA_real_)
    return(list(rec_time = as.double(given), in_file_unit = TRUE))
  }
  if (is.null(rec_time)) return(list(rec_time = c(NA_real_, NA_real_), in_file_unit = FALSE))
  if (!is.numeric(rec_time) && !(is.logical(rec_time) && all(is.na(rec_time)))) {
    stop_input("`rec_time` must be two numbers, c(start, end), in seconds, not %s.",
               describe(rec_time))
  }
  if (length(rec_time) != 2L || any(is.infinite(rec_time) | is.nan(rec_time))) {
    stop_input("`rec_time` must be two numbers, c(start, end), in seconds (NA for a default), not %s.",
               if (length(rec_time) != 2L) sprintf("a vector of length %d", length(rec_time)) else
                 paste0("c(", paste(format(rec_time), collapse = ", "), ")"))
  }
  rec_time <- unname(as.double(rec_time))
  if (!anyNA(rec_time) && rec_time[2L] <= rec_time[1L]) {
    stop_input("`rec_time` must end after it starts, not c(%s, %s).",
               format(rec_time[1L], digits = 15), format(rec_time[2L], digits = 15))
  }
  list(rec_time = rec_time, in_file_unit = FALSE)
}

#' @rdname read_spikes
#' @param x A [recording()], or a list of spike trains named after the channels (which
#'   gets the default extent of [recording()]). Its times are written in seconds.
#' @param sep The separator of the columns: `","`, `"\t"` or `" "`.
#' @return `write_spikes()`: `file`, invisibly.
#' @export
write_spikes <- function(x, file, sep = ",", ...) {
  old <- renamed_args(list(...), c(trains = "x"), "write_spikes()")
  if (!is.null(old$x)) {
    if (!missing(x)) {
      # write_spikes(trains = rec, "f.csv"): the file took the first position.
      if (!missing(file) || !is.character(x)) {
        stop_input("Give the recording as `x` alone, not with `trains`.")
      }
      file <- x
    }
    x <- old$x
  }
  rec <- recording_in_seconds(as_recording(x, if (is.null(old$x)) "x" else "trains"))
  if (!is.character(sep) || length(sep) != 1L || !sep %in% c(",", " ", "\t")) {
    stop_input("`sep` must be \",\", \" \" or \"\\t\", not %s.",
               if (is.character(sep) && length(sep) == 1L) sprintf("\"%s\"", sep) else shown(sep))
  }
  path <- check_output_path(file)
  label <- quote_path(file)
  check_writable_names(names(rec))
  modes <- time_modes(rec$layout)
  compress <- compression_by_name(path)
  write_replacing(path, function(tmp) {
    for (attempt in 1:2) {
      write_text_file(tmp, rec, modes, sep, compress, label)
      # Every file is read back whole, whatever its digits: a table writer may return
      # normally from a full disk.
      wrong <- verify_text_file(tmp, rec, label, sep, compress)
      if (!length(wrong)) return(invisible())
      # A channel whose short decimals the reader rounds differently is written again
      # with all its digits.
      if (attempt == 1L && all(modes[wrong] == "short")) {
        modes[wrong] <- "digits"
      } else {
        stop_input("Writing %s failed: channel '%s' does not read back as written.", label,
                   names(rec)[wrong[1L]])
      }
    }
  }, label = label)
  invisible(file)
}

match_unit <- function(unit) {
  if (!is.character(unit) || length(unit) != 1L || !unit %in% time_units) {
    stop_input("`time_unit` must be one of %s, not %s.",
               paste0('"', time_units, '"', collapse = ", "),
               if (is.character(unit) && length(unit) == 1L) sprintf('"%s"', unit) else shown(unit))
  }
  unit
}

# Channel names the file can hold: text without control characters or double quotes and
# without white space at either end.
check_writable_names <- function(nm) {
  bad <- grep("[[:cntrl:]\"]|^[[:space:]]|[[:space:]]$|^#", nm)
  if (length(bad)) {
    stop_input("The channel name \"%s\" cannot be written: a name holds no double quote, control character or white space at either end, and does not start with '#'.",
               nm[bad[1L]])
  }
  invisible()
}

# How each channel's times are written: "short", as the table writer writes doubles, when
# they have few decimals (checked when read back); "digits", as 17 significant digits;
# "text", through the C library, for a channel with a time outside the range that
# decimal_digits() handles.
time_modes <- function(layout) {
  spikes <- layout$spikes
  n <- layout$n
  cell <- rep.int(seq_len(n), layout$counts)
  a <- abs(spikes)
  outside <- !((a > fast_range[1L] & a < fast_range[2L]) | (spikes == 0 & 1 / spikes > 0))
  long <- round(spikes * 1e6) / 1e6 != spikes
  modes <- rep("short", n)
  modes[tabulate(cell[long], n) > 0L] <- "digits"
  modes[tabulate(cell[outside], n) > 0L] <- "text"
  modes
}

# A field of a comma-separated line, quoted when it must be.
csv_field <- function(x, sep = ",") {
  needs <- grepl(sep, x, fixed = TRUE) | grepl("[[:space:]\"]", x)
  x[needs] <- paste0('"', gsub('"', '""', x[needs], fixed = TRUE), '"')
  x
}

# The header: the format line, the unit, the extent, the sampling rate and the table of
# channels, as comment lines.
header_lines <- function(rec) {
  ch <- rec$channels
  columns <- lapply(ch, function(v) {
    if (is.numeric(v)) {
      text <- exact_text(as.double(v))
      text[is.na(v)] <- "NA"
      text
    } else {
      text <- csv_field(as.character(v))
      text[is.na(v)] <- "NA"
      text
    }
  })
  rows <- do.call(paste, c(columns, sep = ","))
  c("# brivane spike times 1",
    paste("# unit:", rec$unit),
    paste("# start:", exact_text(rec$start)),
    paste("# end:", exact_text(rec$end)),
    if (!is.null(rec$sampling_rate)) paste("# sampling_rate:", exact_text(rec$sampling_rate)),
    paste0("# channels: ", paste(csv_field(names(ch)), collapse = ",")),
    if (length(rows)) paste0("# channel: ", rows))
}

# Writes the whole file: the header, then every channel's spikes. Consecutive channels
# written alike go to the table writer in one call; runs of channels with few spikes
# between them (channels alternating between forms) are made into lines here and written
# in one call, so that the calls are few whatever the number of channels.
write_text_file <- function(tmp, rec, modes, sep, compress, label) {
  target <- if (compress %in% c("none", "gzip")) tmp else paste0(tmp, ".plain")
  if (!identical(target, tmp)) on.exit(unlink(target), add = TRUE)
  gz <- if (compress == "gzip") "gzip" else "none"
  fail <- function(e) {
    stop_input("Writing %s failed: %s", label, conditionMessage(e))
  }
  put <- function(columns, sep) {
    data.table::fwrite(columns, target, append = TRUE, sep = sep, quote = FALSE,
                       col.names = FALSE, compress = gz, showProgress = FALSE)
  }
  tryCatch({
    data.table::fwrite(list(c(header_lines(rec), paste("time", "channel", sep = sep))),
                       target, quote = FALSE, col.names = FALSE, compress = gz,
                       showProgress = FALSE)
    layout <- rec$layout
    fields <- csv_field(names(rec), sep)
    runs <- rle(modes)
    last <- cumsum(runs$lengths)
    first_cell <- last - runs$lengths + 1L
    upto <- c(0, cumsum(as.double(layout$counts)))
    spikes_in <- upto[last + 1L] - upto[first_cell]
    # Segments of runs: a run of many spikes alone, or consecutive runs of few.
    large <- spikes_in >= 4096
    segment <- cumsum(large | c(TRUE, large[-length(large)]))
    for (g in unique(segment[spikes_in > 0])) {
      r <- which(segment == g)
      cells <- first_cell[r[1L]]:last[r[length(r)]]
      counts <- layout$counts[cells]
      total <- sum(as.double(counts))
      if (total == 0) next
      times <- layout$spikes[seq.int(layout$first[cells[1L]] + 1, length.out = total)]
      which_cell <- rep.int(seq_along(cells), counts)
      if (length(r) > 1L || !large[r]) {
        put(list(spike_text(times, rep.int(modes[cells], counts)),
                 structure(which_cell, levels = fields[cells], class = "factor")), sep)
      } else if (runs$values[r] == "digits") {
        d <- signed_digits(times)
        # One level for each pair of exponent and channel that occurs.
        pair <- (d$e - min(d$e)) * as.double(length(cells)) + which_cell
        used <- unique(pair)
        code <- match(pair, used)
        levels <- paste0(d$e[match(used, pair)], sep,
                         fields[cells][(used - 1) %% length(cells) + 1])
        # "m" and "e" + exponent + separator + channel: the letter e is the separator.
        put(list(d$digits, structure(code, levels = levels, class = "factor")), "e")
      } else {
        channel <- structure(which_cell, levels = fields[cells], class = "factor")
        put(list(if (runs$values[r] == "text") sprintf("%.17g", times) else times, channel),
            sep)
      }
    }
  }, error = fail)
  if (!compress %in% c("none", "gzip")) compress_checked(target, tmp, compress, label)
  invisible()
}

# The text of the times `times`, each written in the form of its `mode`.
spike_text <- function(times, mode) {
  value <- character(length(times))
  short <- mode == "short"
  value[short] <- as.character(times[short])
  digits <- mode == "digits"
  if (any(digits)) {
    d <- signed_digits(times[digits])
    value[digits] <- paste0(as.character(d$digits), "e", d$e)
  }
  text <- mode == "text"
  value[text] <- sprintf("%.17g", times[text])
  value
}

# The channels whose times the file `path` does not give back as `rec` holds them; a file
# that does not read, or whose header does not give back the recording's channels, extent
# and unit, is an error. The times are read alone, in the order written.
verify_text_file <- function(path, rec, label, sep, compress) {
  failed <- function(why) {
    stop_input("Writing %s failed: %s (is the disk full?).", label, why)
  }
  plain <- path
  if (compress != "none") {
    plain <- tryCatch(decompress_checked(path, compress, label),
                      error = function(e) failed(conditionMessage(e)))
    on.exit(unlink(plain), add = TRUE)
  }
  # The file ends with its last spike's channel, or with the column header, and the line
  # end the table writer writes.
  nonempty <- which(rec$layout$counts > 0L)
  eol <- if (.Platform$OS.type == "windows") "\r\n" else "\n"
  last_line <- if (length(nonempty)) {
    paste0(sep, csv_field(names(rec)[nonempty[length(nonempty)]], sep), eol)
  } else {
    paste0("time", sep, "channel", eol)
  }
  check_file_end(plain, charToRaw(enc2utf8(last_line)), label)
  top <- read_preamble(plain, FALSE)
  meta <- parse_header(top$comments, label)
  if (is.null(meta) || !identical(meta$unit, rec$unit) || !identical(meta$start, rec$start) ||
      !identical(meta$end, rec$end) || !identical(meta$channels$name, names(rec)) ||
      !identical(meta$sampling_rate, rec$sampling_rate) ||
      !identical(top$first_line, paste("time", "channel", sep = sep))) {
    failed("its header does not read back as written")
  }
  warnings <- character()
  times <- withCallingHandlers(
    tryCatch(data.table::fread(plain, sep = sep, header = TRUE, skip = top$skipped,
                               select = "time", colClasses = list(double = "time"),
                               integer64 = "double", showProgress = FALSE,
                               blank.lines.skip = TRUE, data.table = FALSE)[[1L]],
             error = function(e) failed(conditionMessage(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (length(warnings)) failed(warnings[1L])
  spikes <- rec$layout$spikes
  if (length(times) != length(spikes) || !is.numeric(times)) {
    failed(sprintf("the file does not hold every spike: %s of %s read back",
                   format(length(times), big.mark = ","), format(length(spikes), big.mark = ",")))
  }
  wrong <- which(as.double(times) != spikes)
  unique(nonempty[findInterval(wrong - 1, rec$layout$first[nonempty])])
}

# The header's comment lines, parsed: NULL when the file has none from write_spikes().
parse_header <- function(comments, label) {
  if (!length(comments) || !grepl("^# brivane spike times", comments[1L])) return(NULL)
  version <- sub("^# brivane spike times ?", "", comments[1L])
  if (version != "1") {
    stop_input("%s is a spike file of version %s, which this version of Brivane cannot read.",
               label, version)
  }
  lines <- comments[-1L]
  # The channels' lines, most of a long header, are told apart without a pattern.
  channel_line <- startsWith(lines, "# channel: ")
  key <- rep("channel", length(lines))
  value <- substring(lines, 12L)
  other <- which(!channel_line)
  key[other] <- sub("^#[[:space:]]*([a-z_]+):.*$", "\\1", lines[other])
  value[other] <- sub("^#[[:space:]]*[a-z_]+:[[:space:]]?", "", lines[other])
  field <- function(name) {
    v <- value[key == name]
    if (!length(v)) NULL else v[1L]
  }
  number <- function(name) {
    v <- field(name)
    if (is.null(v)) return(NULL)
    x <- suppressWarnings(as.numeric(v))
    if (is.na(x)) stop_input("The header of %s says `%s: %s`, which is not a number.", label, name, v)
    x
  }
  table <- c(field("channels"), value[key == "channel"])
  # A channel may be named "NA": only the other columns hold missing values.
  channels <- if (length(table)) {
    utils::read.csv(text = table, colClasses = "character", check.names = FALSE,
                    na.strings = character(), strip.white = FALSE)
  } else {
    NULL
  }
  if (!is.null(channels)) {
    for (column in setdiff(names(channels), "name")) {
      channels[[column]][channels[[column]] == "NA"] <- NA_character_
    }
    for (column in setdiff(names(channels), c("name", "group"))) {
      v <- channels[[column]]
      x <- suppressWarnings(as.numeric(v))
      if (all(is.na(x) == is.na(v))) channels[[column]] <- x
    }
  }
  list(unit = field("unit"), start = number("start"), end = number("end"),
       sampling_rate = number("sampling_rate"), channels = channels)
}

# The fields of a line split at `sep`, trimmed and unquoted.
split_fields <- function(line, sep) {
  line <- sub("\r$", "", line)
  fields <- if (sep == " ") {
    strsplit(trimws(line), "[ ]+")[[1L]]
  } else {
    strsplit(line, sep, fixed = TRUE)[[1L]]
  }
  fields <- trimws(fields)
  quoted <- grepl('^".*"$', fields)
  fields[quoted] <- substr(fields[quoted], 2L, nchar(fields[quoted]) - 1L)
  fields
}

# The separator of a header line, and of a line of a file without one: a tab if the line
# holds one; for a header, a comma if it holds one; for a spike without a header, a comma
# only if no white space is left once the white space around commas is gone (so that
# "ch1 0,5" is a channel and a time with a decimal comma, not a channel "ch1 0").
line_separator <- function(line, header) {
  line <- sub("\r$", "", trimws(line))
  if (grepl("\t", line, fixed = TRUE)) return("\t")
  if (!grepl(",", line, fixed = TRUE)) return(" ")
  if (header) return(",")
  if (grepl("[[:space:]]", gsub("[[:space:]]*,[[:space:]]*", ",", line))) " " else ","
}

# The longest channel name a line of a spike file may hold, in bytes.
max_name <- 4096

is_number_text <- function(x) !is.na(suppressWarnings(as.numeric(x))) & !grepl("^[[:space:]]*$", x)

# Reads a text file of spikes (a path to plain or compressed text) into a recording in
# seconds; every argument checked by the caller, `extent` from read_extent().
read_text_spikes <- function(path, label, channel, time, unit, sampling_rate, sort, keep,
                             extent) {
  plain <- plain_text_file(path, label)
  if (!identical(plain, path)) on.exit(unlink(plain), add = TRUE)
  scan <- scan_text(plain, label)
  top <- read_preamble(plain, scan$bom)
  meta <- parse_header(top$comments, label)
  if (is.null(sampling_rate)) sampling_rate <- meta$sampling_rate
  unit <- file_unit(meta, unit, sampling_rate, label)
  table <- if (is.null(top$first_line)) {
    empty_table(meta, top$comments, label)
  } else {
    read_table(plain, label, top$first_line, top$skipped, scan$blank, channel, time, keep)
  }
  names_seen <- file_channel_names(meta, table, label)
  channels <- meta$channels %||% data.frame(name = names_seen, stringsAsFactors = FALSE)
  check_channel_data(channels[setdiff(names(channels), "name")], nrow(channels))
  spike_data <- if (length(table$extra)) {
    as.data.frame(table$extra, stringsAsFactors = FALSE, optional = TRUE)
  }
  rec <- spikes_recording(table$time, match(table$channel, names_seen), names_seen, unit,
                          sampling_rate, file_extent(meta, extent, unit, sampling_rate, label),
                          sort, label, channels, spike_data,
                          locate = function(r) paste("line", table$line_of(r)),
                          no_end = sprintf("%s holds no spike, so the recording's end is unknown: give `rec_time`.",
                                           label))
  warn_unit(rec, label, unit)
  rec
}

# The file itself, or a temporary file of its decompressed text; an empty one is an error.
plain_text_file <- function(path, label) {
  if (file.size(path) == 0) stop_input("%s is empty: it holds no spikes.", label)
  compression <- compression_of(path)
  if (compression == "none") return(path)
  plain <- decompress_checked(path, compression, label)
  if (file.size(plain) == 0) {
    unlink(plain)
    stop_input("%s is empty: it holds no spikes.", label)
  }
  plain
}

# The comment lines at the top of the file, the number of lines before the table and the
# table's first line (NULL for a file of comments alone).
read_preamble <- function(path, bom) {
  con <- file(path, "r", encoding = if (bom) "UTF-8-BOM" else "")
  on.exit(close(con))
  # The header of a file of many channels is long: its lines are read in growing batches
  # and gathered once.
  parts <- list()
  skipped <- 0L
  size <- 1000L
  repeat {
    batch <- readLines(con, n = size, warn = FALSE)
    if (!length(batch)) break
    comment <- startsWith(batch, "#")
    first <- which(!comment & grepl("[^[:space:]]", batch))[1L]
    if (!is.na(first)) {
      before <- seq_len(first - 1L)
      parts[[length(parts) + 1L]] <- batch[before][comment[before]]
      return(list(comments = as.character(unlist(parts)), skipped = skipped + first - 1L,
                  first_line = batch[first]))
    }
    parts[[length(parts) + 1L]] <- batch[comment]
    skipped <- skipped + length(batch)
    size <- min(size * 4L, 1048576L)
  }
  list(comments = as.character(unlist(parts)), skipped = skipped, first_line = NULL)
}

# The unit of the file's times: the one its header declares (which `unit`, if given,
# must agree with), else `unit`, else seconds. Times in samples need a sampling rate.
file_unit <- function(meta, unit, sampling_rate, label) {
  if (!is.null(meta)) {
    if (is.null(meta$unit) || !meta$unit %in% time_units) {
      stop_input("The header of %s gives no unit of time Brivane knows (`# unit: %s`): it must be one of %s.",
                 label, meta$unit %||% "", paste0('"', time_units, '"', collapse = ", "))
    }
    if (!is.null(unit) && !identical(unit, meta$unit)) {
      stop_input("%s says its times are in %s: `time_unit` = \"%s\" does not agree.",
                 label, meta$unit, unit)
    }
    unit <- meta$unit
  }
  unit <- unit %||% "s"
  if (unit == "samples" && is.null(sampling_rate)) {
    stop_input("The times of %s are in samples: give `sampling_rate` to turn them into seconds.",
               label)
  }
  unit
}

# The table of a file with a header and no spike line: no spikes, the header's channels.
empty_table <- function(meta, comments, label) {
  if (is.null(meta) || is.null(meta$channels)) {
    stop_input("%s holds no spikes%s.", label,
               if (length(comments)) " (only comment lines)" else "")
  }
  list(channel = character(), time = numeric(), line_of = function(r) NA)
}

# The file's channels: those its header lists, in its order, or as they first appear; a
# spike of a channel the header does not list is an error naming its line.
file_channel_names <- function(meta, table, label) {
  names_seen <- if (!is.null(meta$channels)) meta$channels$name else unique(table$channel)
  check_channel_names(names_seen, label)
  long <- which(nchar(names_seen, type = "bytes") > max_name)
  if (length(long)) {
    stop_input("Line %s of %s is too long to be a spike: its channel name has %s characters.",
               table$line_of(match(names_seen[long[1L]], table$channel)), label,
               format(nchar(names_seen[long[1L]], type = "bytes"), big.mark = ","))
  }
  unlisted <- which(!table$channel %in% names_seen)
  if (length(unlisted)) {
    r <- unlisted[1L]
    stop_input("Line %s of %s names a channel, '%s', that its header does not list.",
               table$line_of(r), label, table$channel[r])
  }
  names_seen
}

# The recording's extent in seconds, c(start, end) with NA for a default: the header's,
# which an extent given must agree with, else the one given (`extent` from read_extent()).
file_extent <- function(meta, extent, unit, sampling_rate, label) {
  divisor <- seconds_divisor(unit, sampling_rate)
  given <- extent$rec_time
  if (extent$in_file_unit) given <- given / divisor
  if (is.null(meta)) return(given)
  header <- c(meta$start %||% NA_real_, meta$end %||% NA_real_) / divisor
  parts <- c("start", "end")
  for (k in which(!is.na(given))) {
    if (!identical(given[k], header[k])) {
      stop_input("%s says the recording's %s is %s s: %s does not agree.", label, parts[k],
                 format(header[k], digits = 15),
                 if (extent$in_file_unit) {
                   sprintf("`%s` = %s", parts[k], format(extent$rec_time[k], digits = 15))
                 } else {
                   sprintf("`rec_time` = c(%s)", paste(format(given, digits = 15), collapse = ", "))
                 })
    }
  }
  header
}

# Reads the table of a file whose first table line is `first_line`, after `skipped`
# lines. Returns the channel and time columns, the kept columns, and the file line of
# each row.
read_table <- function(path, label, first_line, skipped, blank, channel, time, keep) {
  form <- table_form(first_line, skipped, label, channel, time, keep)
  source <- table_source(path, skipped, blank, form$has_header)
  if (!identical(source$path, path)) on.exit(unlink(source$path), add = TRUE)
  dt <- fread_table(source, label, form, channel, time)
  table_columns(dt, form, channel, time, label, source$line_of)
}

# The form of the table its first line tells: the separator, the fields of that line,
# whether it is a header and the columns to keep.
table_form <- function(first_line, skipped, label, channel, time, keep) {
  sep <- line_separator(first_line, header = TRUE)
  fields <- split_fields(first_line, sep)
  has_header <- any(c(channel, time) %in% fields)
  if (has_header) {
    check_header_fields(fields, skipped, label, channel, time)
  } else {
    sep <- line_separator(first_line, header = FALSE)
    fields <- split_fields(first_line, sep)
    check_headless_line(fields, skipped, label, channel, time, keep)
  }
  list(sep = sep, fields = fields, has_header = has_header,
       keep = kept_columns(keep, fields, channel, time, label))
}

# A header line names the channel and time columns, each once.
check_header_fields <- function(fields, skipped, label, channel, time) {
  missing_cols <- setdiff(c(channel, time), fields)
  if (length(missing_cols)) {
    stop_input("The header of %s (line %d) has no column `%s`: its columns are %s.",
               label, skipped + 1L, missing_cols[1L],
               paste0("`", fields, "`", collapse = ", "))
  }
  dup <- intersect(c(channel, time), fields[duplicated(fields)])
  if (length(dup)) stop_input("The header of %s names the column `%s` twice.", label, dup[1L])
  invisible()
}

# The first line of a file without a header is a spike: a channel and a time, the
# columns left at their default names and none to keep.
check_headless_line <- function(fields, skipped, label, channel, time, keep) {
  if (channel != "channel" || time != "time") {
    stop_input("Line %d of %s is not a header naming the columns `%s` and `%s`.",
               skipped + 1L, label, channel, time)
  }
  if (length(fields) != 2L) {
    stop_input("Line %d of %s has %d field%s and the file has no header line: without one, each line holds a channel and a time. Add a header line naming the columns (`%s` and `%s`).",
               skipped + 1L, label, length(fields), if (length(fields) == 1L) "" else "s",
               channel, time)
  }
  if (!is_number_text(fields[2L])) {
    stop_input("Line %d of %s: the time \"%s\" is not a number%s. A first line is a header only if it names the columns `%s` and `%s` (give their names as `channel =` and `time =`).",
               skipped + 1L, label, clip_text(fields[2L]), number_hint(fields[2L]),
               channel, time)
  }
  if (!is.null(keep) && !identical(keep, FALSE)) {
    stop_input("%s has no header line, so it has no columns to keep.", label)
  }
  invisible()
}

# The columns `keep` names among the header's `fields`, the channel and time left out.
kept_columns <- function(keep, fields, channel, time, label) {
  if (isTRUE(keep)) keep <- setdiff(fields, c(channel, time))
  if (is.null(keep) || identical(keep, FALSE)) return(NULL)
  if (!is.character(keep) || anyNA(keep)) {
    stop_input("`keep` must name columns, or be TRUE for all, not %s.", describe(keep))
  }
  absent <- setdiff(keep, fields)
  if (length(absent)) {
    stop_input("`keep` names a column that %s does not have: `%s`.", label, absent[1L])
  }
  setdiff(keep, c(channel, time))
}

# The file the table reader reads, the lines it skips and the file line of each data row.
# The reader takes a line of white space alone for the end of the table: a file that may
# hold one is read from a copy without them, each row keeping its line number. Empty
# lines it skips.
table_source <- function(path, skipped, blank, has_header) {
  body_start <- if (has_header) 1L else 0L
  line_map <- NULL
  source <- path
  skip <- skipped
  if (blank) {
    lines <- readLines(path, warn = FALSE)
    content <- grepl("[^[:space:]]", lines)
    if (any(seq_along(lines) > skipped & !content & nzchar(lines))) {
      content[seq_len(skipped)] <- FALSE
      line_map <- which(content)
      source <- tempfile(fileext = ".txt")
      writeLines(lines[content], source)
      skip <- 0L
    }
  }
  line_of <- function(r) {
    line <- if (is.null(line_map)) data_line(path, skipped + body_start, r) else line_map[r + body_start]
    format(line, scientific = FALSE)
  }
  list(path = source, skip = skip, line_map = line_map, line_of = line_of)
}

# The table read by the table reader: the channel, time and kept columns, the channel as
# text; its warnings are errors naming their line.
fread_table <- function(source, label, form, channel, time) {
  has_header <- form$has_header
  select <- if (has_header) c(channel, time, form$keep) else c(1L, 2L)
  classes <- if (has_header) list(character = channel) else list(character = 1L)
  warnings <- character()
  dt <- withCallingHandlers(
    tryCatch(data.table::fread(source$path, sep = form$sep, header = has_header,
                               skip = source$skip, select = select, colClasses = classes,
                               integer64 = "double", na.strings = "NA", strip.white = TRUE,
                               fill = FALSE, blank.lines.skip = TRUE, quote = "\"",
                               data.table = FALSE, showProgress = FALSE),
             error = function(e) {
               stop_input("Cannot read %s: %s", label, conditionMessage(e))
             }),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (length(warnings)) {
    table_warning(warnings[1L], label, source$line_map, form$sep, source$path,
                  length(form$fields))
  }
  if (!has_header) names(dt) <- c(channel, time)
  dt
}

# The channel and time columns checked, with the kept columns: a time that is not a
# finite number, or a spike without a channel, is an error naming its line.
table_columns <- function(dt, form, channel, time, label, line_of) {
  tm <- dt[[time]]
  if (is.character(tm)) {
    r <- first_bad_time(tm)
    time_fault(tm[r], line_of(r), label)
  }
  if (is.logical(tm) && length(tm) && !all(is.na(tm))) {
    stop_input("The time column of %s holds TRUE/FALSE values, not times.", label)
  }
  tm <- as.double(tm)
  if (anyNA(tm) || !all(is.finite(tm))) {
    r <- which(!is.finite(tm))[1L]
    time_fault(if (is.nan(tm[r])) "NaN" else format(tm[r]), line_of(r), label)
  }
  # The reader reads the text NA as a missing value, and an empty field as "": a missing
  # channel is one named "NA".
  ch <- dt[[channel]]
  ch[is.na(ch)] <- "NA"
  ch <- as.character(ch)
  if (!all(nzchar(ch))) {
    stop_input("Line %s of %s has no channel name.", line_of(which(!nzchar(ch))[1L]), label)
  }
  list(channel = ch, time = tm, extra = dt[form$keep], line_of = line_of)
}

# The first element of a column of times read as text that is not a finite number.
first_bad_time <- function(x) {
  block <- 65536L
  for (from in seq(1L, length(x), by = block)) {
    part <- x[from:min(length(x), from + block - 1L)]
    bad <- which(!is.finite(suppressWarnings(as.numeric(part))))
    if (length(bad)) return(from + bad[1L] - 1L)
  }
  NA_integer_
}

# Stops at the time `text` on line `line`, which is not a finite number, saying why.
time_fault <- function(text, line, label) {
  if (is.na(text) || !nzchar(trimws(text)) || text == "NA") {
    stop_input("Line %s of %s has no time (the field is empty or NA).", line, label)
  }
  value <- suppressWarnings(as.numeric(text))
  if (is.na(value) && !grepl("^[[:space:]]*[-+]?nan[[:space:]]*$", text, ignore.case = TRUE)) {
    stop_input("Line %s of %s: the time \"%s\" is not a number%s.", line, label,
               clip_text(text), number_hint(text))
  }
  if (is.infinite(value) && !grepl("inf", text, ignore.case = TRUE)) {
    stop_input("Line %s of %s: the time %s is beyond the largest number a double holds (about 1.8e308): is the field a time?",
               line, label, clip_text(text))
  }
  stop_input("Line %s of %s: the time %s is not a finite number.", line, label, clip_text(text))
}

# The line of the file that holds data row `r`, the table's lines starting after line
# `before` and empty lines not counting as rows.
data_line <- function(path, before, r) {
  con <- file(path, "r")
  on.exit(close(con))
  if (before > 0) readLines(con, n = before, warn = FALSE)
  line <- before
  rows <- 0
  repeat {
    batch <- readLines(con, n = 65536L, warn = FALSE)
    if (!length(batch)) return(NA)
    filled <- which(nzchar(batch))
    if (rows + length(filled) >= r) return(line + filled[r - rows])
    rows <- rows + length(filled)
    line <- line + length(batch)
  }
}

# Turns the table reader's warning into an error naming the line it is about.
table_warning <- function(message, label, line_map, sep, source, nfields) {
  line <- suppressWarnings(as.numeric(sub("^Stopped early on line ([0-9]+)\\..*$", "\\1", message)))
  text <- sub("^.*<<(.*)>>.*$", "\\1", message)
  if (is.na(line) && grepl("footer", message)) {
    # The reader leaves out a last line with other fields than the rest: the file's last
    # line with content.
    lines <- readLines(source, warn = FALSE)
    line <- max(which(grepl("[^[:space:]]", lines)))
  }
  if (is.na(line)) stop_input("Cannot read %s: %s", label, message)
  if (!is.null(line_map)) line <- line_map[line]
  found <- length(split_fields(text, sep))
  hint <- if (sep == "," && grepl("[0-9],[0-9]+[[:space:]]*$", text)) {
    " (a decimal comma? Times are written with a decimal point)"
  } else {
    ""
  }
  stop_input("Line %.0f of %s has %d field%s where the first line has %d: \"%s\"%s.", line, label,
             found, if (found == 1L) "" else "s", nfields, clip_text(text), hint)
}

number_hint <- function(text) {
  if (grepl("^[[:space:]]*[-+]?[0-9]*,[0-9]+([eE][-+]?[0-9]+)?[[:space:]]*$", text)) {
    return(" (a decimal comma? Times are written with a decimal point)")
  }
  ""
}

clip_text <- function(x, n = 60L) {
  x <- gsub("[[:cntrl:]]", "?", x)
  if (nchar(x) > n) paste0(substr(x, 1L, n), "...") else x
}

# Warns when the times, read as `unit` into the recording `rec` (in seconds), look like
# another unit: a recording longer than a day, or most intervals of a channel below 1 ms.
warn_unit <- function(rec, label, unit) {
  seconds <- rec$end - rec$start
  given <- sprintf("time_unit = \"%s\"", unit)
  if (seconds > 86400) {
    warning(sprintf("The times of %s, read as %s, make a recording of %s days: are they in another unit? Give `time_unit` (now %s).",
                    label, unit_name(unit), format(signif(seconds / 86400, 3)), given),
            call. = FALSE)
    return(invisible())
  }
  layout <- rec$layout
  n <- length(layout$spikes)
  if (n < 2L) return(invisible())
  # Intervals within trains, at most 10^5 of them spread over the recording.
  probe <- unique(round(seq(1, n - 1L, length.out = min(n - 1L, 1e5))))
  nonempty <- layout$counts > 0L
  probe <- probe[!probe %in% (layout$first[nonempty] + layout$counts[nonempty])]
  if (length(probe) < 10L) return(invisible())
  short <- mean(layout$spikes[probe + 1L] - layout$spikes[probe] < 1e-3)
  if (short > 0.5) {
    warning(sprintf("Most intervals between the spikes of a channel of %s are shorter than 1 ms when the times are read as %s: are they in another unit? Give `time_unit` (now %s).",
                    label, unit_name(unit), given), call. = FALSE)
  }
  invisible()
}

unit_name <- function(unit) {
  switch(unit, s = "seconds", ms = "milliseconds", us = "microseconds", samples = "samples")
}
