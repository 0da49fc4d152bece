#' Read and write a recording as a text file
#'
#' A recording is kept as text with one spike a line: the channel's name and the spike's
#' time in seconds, separated by a comma or by white space, with or without a header line
#' (such as `channel,time`). Blank lines are skipped. A file whose name ends in `.gz`,
#' `.bz2` or `.xz` is compressed.
#'
#' `read_spikes()` returns the spikes of each channel in ascending order, whatever their
#' order in the file; the channels come in the order in which they first appear. A channel
#' without spikes has no line, so it is not in the file: a recording written with an empty
#' train reads back without it.
#'
#' @param file A file name or a connection.
#' @return `read_spikes()`: a named list of spike trains, one numeric vector of spike times
#'   per channel, as the package's other functions take them.
#' @examples
#' path <- system.file("extdata", "mea60.csv.gz", package = "Brivane")
#' trains <- read_spikes(path)
#' length(trains)
#' lengths(trains)[1:6]
#'
#' out <- tempfile(fileext = ".csv")
#' write_spikes(trains[1:3], out)
#' readLines(out, n = 4)
#' identical(read_spikes(out), trains[1:3])
#' @export
read_spikes <- function(file) {
  where <- if (is.character(file)) sprintf("'%s'", file) else "the connection"
  if (is.character(file)) {
    if (length(file) != 1L || is.na(file)) {
      stop_input("`file` must be one file name or a connection, not %s.", shown(file))
    }
    if (!file.exists(file)) stop_input("There is no file '%s'.", file)
  } else if (!inherits(file, "connection")) {
    stop_input("`file` must be a file name or a connection, not %s.", describe(file))
  }
  lines <- readLines(file, warn = FALSE)
  line_no <- seq_along(lines)
  lines <- sub("\r$", "", lines)
  filled <- grepl("[^[:space:]]", lines)
  lines <- lines[filled]
  line_no <- line_no[filled]
  if (!length(lines)) return(stats::setNames(list(), character()))

  # The separator is set by the first line: a comma if it holds one, else white space.
  comma <- grepl(",", lines[1L], fixed = TRUE)
  pattern <- if (comma) {
    "^[[:space:]]*([^,]*?)[[:space:]]*,[[:space:]]*([^,]*?)[[:space:]]*$"
  } else {
    "^[[:space:]]*([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]*$"
  }
  match <- regexpr(pattern, lines, perl = TRUE)
  ok <- match > 0L
  from <- attr(match, "capture.start")
  len <- attr(match, "capture.length")
  channel <- unquote(substr(lines, from[, 1L], from[, 1L] + len[, 1L] - 1L))
  time_text <- unquote(substr(lines, from[, 2L], from[, 2L] + len[, 2L] - 1L))
  time <- suppressWarnings(as.numeric(time_text))
  time[!ok] <- NA

  # A first line whose time is a word, not a number, is a header.
  if (ok[1L] && is_word(time_text[1L])) {
    keep <- -1L
    lines <- lines[keep]
    line_no <- line_no[keep]
    ok <- ok[keep]
    channel <- channel[keep]
    time_text <- time_text[keep]
    time <- time[keep]
  }
  bad <- which(!ok)
  if (length(bad)) {
    fields <- if (comma) {
      lengths(regmatches(lines[bad[1L]], gregexpr(",", lines[bad[1L]], fixed = TRUE))) + 1L
    } else {
      length(strsplit(trimws(lines[bad[1L]]), "[[:space:]]+")[[1L]])
    }
    stop_input("Line %d of %s does not hold a channel and a time, %s-separated: it has %d field%s (\"%s\").",
               line_no[bad[1L]], where, if (comma) "comma" else "space", fields,
               if (fields == 1L) "" else "s", clip_text(lines[bad[1L]]))
  }
  bad <- which(!nzchar(channel))
  if (length(bad)) {
    stop_input("Line %d of %s has no channel name (\"%s\").", line_no[bad[1L]], where,
               clip_text(lines[bad[1L]]))
  }
  bad <- which(!is.finite(time))
  if (length(bad)) {
    stop_input("Line %d of %s: the spike time \"%s\" is not a finite number.",
               line_no[bad[1L]], where, clip_text(time_text[bad[1L]]))
  }

  trains <- split(time, factor(channel, levels = unique(channel)))
  for (k in which(vapply(trains, is.unsorted, logical(1)))) trains[[k]] <- sort(trains[[k]])
  trains
}

#' @rdname read_spikes
#' @aliases write_spikes
#' @param trains A list of spike trains, one numeric vector of spike times per channel,
#'   named after the channels.
#' @param sep The separator written between a channel's name and a time: `","` or a white
#'   space such as `"\t"`.
#' @return `write_spikes()`: `file`, invisibly. Each time is written with as many digits
#'   as it takes to read back the same number.
#' @export
write_spikes <- function(trains, file, sep = ",") {
  counts <- check_trains(trains)
  if (!is.character(sep) || length(sep) != 1L || !sep %in% c(",", " ", "\t")) {
    stop_input("`sep` must be \",\", \" \" or \"\\t\", not %s.",
               if (is.character(sep) && length(sep) == 1L) sprintf("\"%s\"", sep) else shown(sep))
  }
  nm <- names(trains)
  if (length(trains) && (is.null(nm) || anyNA(nm) || !all(nzchar(nm)))) {
    stop_input("Every train of `trains` must be named after its channel.")
  }
  bad <- grep("[,[:space:]\"]", nm)
  if (length(bad)) {
    stop_input("The channel name \"%s\" holds a comma, a quote or white space, which the file could not tell from a separator.",
               nm[bad[1L]])
  }
  if (is.character(file)) {
    if (length(file) != 1L || is.na(file)) {
      stop_input("`file` must be one file name or a connection, not %s.", shown(file))
    }
    con <- if (grepl("\\.gz$", file)) {
      gzfile(file, "w")
    } else if (grepl("\\.bz2$", file)) {
      bzfile(file, "w")
    } else if (grepl("\\.xz$", file)) {
      xzfile(file, "w")
    } else {
      file(file, "w")
    }
    on.exit(close(con))
  } else if (inherits(file, "connection")) {
    con <- file
  } else {
    stop_input("`file` must be a file name or a connection, not %s.", describe(file))
  }
  times <- as.double(unlist(trains, use.names = FALSE))
  writeLines(c(paste("channel", "time", sep = sep),
               paste(rep(nm, counts), exact_text(times), sep = sep)), con)
  invisible(file)
}

# The shortest of 15 or 17 significant digits that reads back as the same double.
exact_text <- function(x) {
  text <- sprintf("%.15g", x)
  inexact <- which(as.numeric(text) != x)
  text[inexact] <- sprintf("%.17g", x[inexact])
  text
}

is_word <- function(x) {
  grepl("^[[:alpha:]_]", x) && is.na(suppressWarnings(as.numeric(x))) &&
    !toupper(x) %in% c("NA", "NAN")
}

# Strips the double quotes around a field, as a spreadsheet may write them.
unquote <- function(x) {
  quoted <- which(startsWith(x, "\"") & endsWith(x, "\"") & nchar(x) >= 2L)
  x[quoted] <- substr(x[quoted], 2L, nchar(x[quoted]) - 1L)
  x
}

clip_text <- function(x, n = 60L) if (nchar(x) > n) paste0(substr(x, 1L, n), "...") else x
