# The bridge to the native routines. They trust their caller completely: every vector
# handed to them here has the length and type that its count argument and the routine
# expect, computed on this side, and every value in it has been checked. That is why .C is
# told not to scan for NA itself (NAOK = TRUE): the checks have done it.

# The flat layout the routines read, built once per call by `train_layout()`: the trains
# (clipped to the recording), one spike vector with every train's spikes in turn, the
# spike counts, each train's 0-based first position, the cells' names and the recording's
# extent (NULL where the statistic needs none). Without `flat`, the spike vector is NULL:
# a statistic of one pair reads the two trains as they are, and a copy of both would cost
# as much as its routine.
new_layout <- function(trains, rec_time = NULL, flat = TRUE) {
  integer_times <- which(!vapply(trains, is.double, logical(1), USE.NAMES = FALSE))
  for (k in integer_times) trains[[k]] <- as.double(trains[[k]])
  counts <- as.integer(lengths(trains, use.names = FALSE))
  spikes <- if (flat) as.double(unlist(trains, use.names = FALSE))
  structure(list(trains = trains, spikes = spikes,
                 counts = counts, first = first_positions(counts), n = length(counts),
                 names = names(trains), rec_time = rec_time),
            class = "brivane_layout")
}

# Checks `x` (a list of trains, or a recording) and returns its layout. With
# `extent = TRUE` the recording's extent is `rec_time`, else the recording's own, else the
# span of the spikes; spikes outside it are left out with a warning. `labels` name the
# trains in messages instead of elements of `arg`.
train_layout <- function(x, rec_time = NULL, extent = TRUE, arg = "trains", labels = NULL,
                         flat = TRUE) {
  if (inherits(x, "brivane_recording")) return(recording_layout(x, rec_time, extent, arg))
  # A layout the package built already (the analysis hands one recording's to every
  # statistic) is taken as it is.
  if (inherits(x, "brivane_layout")) return(reuse_layout(x, rec_time, extent, arg))
  check_trains(x, arg, labels)
  if (!extent) return(new_layout(x, flat = flat))
  ends <- train_ends(x)
  rec_time <- check_rec_time(rec_time, ends)
  new_layout(clip_trains(x, ends, rec_time, arg, labels), rec_time, flat)
}

# The layout of a recording: built when the recording was, so only a `rec_time` other than
# the recording's own costs a new one.
recording_layout <- function(x, rec_time, extent, arg) {
  reuse_layout(.subset2(x, "layout"), rec_time, extent, arg)
}

# A built layout over `rec_time`: itself when that is its own extent (or none is needed).
reuse_layout <- function(layout, rec_time, extent, arg) {
  layout <- check_layout(layout)
  if (!extent || is.null(rec_time)) {
    if (!extent) layout$rec_time <- NULL
    return(layout)
  }
  rec_time <- check_rec_time(rec_time, NULL)
  if (identical(rec_time, layout$rec_time)) return(layout)
  new_layout(clip_trains(layout$trains, train_ends(layout$trains), rec_time, arg), rec_time)
}

# The layout itself, after checking what the native routines rely on: integer counts of
# zero or more that sum to the length of a double spike vector, the first positions their
# running sum, and as many trains and names as counts. A recording edited by hand
# (unclass(), `$<-` on the list beneath) is refused here rather than read out of bounds.
# The check reads each train's length, not its spikes.
check_layout <- function(layout) {
  counts <- layout$counts
  ok <- inherits(layout, "brivane_layout") && is.integer(counts) && !anyNA(counts) &&
    all(counts >= 0L) && is.double(layout$spikes) &&
    sum(as.double(counts)) == length(layout$spikes) &&
    identical(layout$n, length(counts)) && is.list(layout$trains) &&
    identical(as.integer(lengths(layout$trains, use.names = FALSE)), counts) &&
    identical(layout$first, first_positions(counts)) &&
    (is.null(layout$names) || length(layout$names) == length(counts))
  if (!ok) {
    stop_input("The recording has been taken apart: its layout no longer matches its trains. Make it again with recording().")
  }
  layout
}

# The layout of two single trains, `train1` and `train2`, without the spike vector: the
# checks and the layout of train_layout(), taken straight for the two trains, since a pair's
# statistic costs little more than reading them.
pair_layout <- function(train1, train2, rec_time = NULL, extent = TRUE) {
  labels <- c("`train1`", "`train2`")
  check_train(train1, labels[1L])
  check_train(train2, labels[2L])
  if (as.double(length(train1)) + length(train2) > int_max) {
    stop_input("`trains` holds %.0f spikes; at most %d can be analysed at once.",
               as.double(length(train1)) + length(train2), int_max)
  }
  trains <- list(train1, train2)
  if (!extent) return(new_layout(trains, flat = FALSE))
  ends <- train_ends(trains)
  rec_time <- check_rec_time(rec_time, ends)
  new_layout(clip_trains(trains, ends, rec_time, labels = labels), rec_time, flat = FALSE)
}

# The 0-based position of each train's first spike in the spike vector. The counts sum to
# at most the int range (check_trains), so the running sum cannot overflow.
first_positions <- function(counts) c(0L, cumsum(counts))[seq_along(counts)]

# Evaluates a .C call with the console lines its routine prints captured rather than
# shown. Returns the call's value and the lines. They are sunk into a file kept open for
# the session and emptied after each call: a text connection made for every call costs a
# pair's call as much as its checks, and the file is only read when a line was written.
with_lines <- function(call) {
  con <- line_file()
  sink(con)
  on.exit({
    sink()
    empty_file(con)
  })
  value <- call
  sink()
  on.exit()
  lines <- character()
  if (seek(con, rw = "write") > 0) {
    seek(con, 0, rw = "read")
    lines <- readLines(con)
    empty_file(con)
  }
  list(value = value, lines = lines)
}

# The file with_lines() sinks into, opened once a session: again if it was closed, and in
# a forked worker, which would otherwise share the file and its position with its parent.
line_file <- local({
  con <- NULL
  pid <- NA_integer_
  function() {
    if (is.null(con) || !identical(pid, Sys.getpid()) ||
        !isTRUE(tryCatch(isOpen(con), error = function(e) FALSE))) {
      con <<- file(tempfile("brivane-lines-"), "w+")
      pid <<- Sys.getpid()
    }
    con
  }
})

empty_file <- function(con) {
  seek(con, 0, rw = "write")
  truncate(con)
  invisible()
}

# Turns the lines a routine printed into one warning: what they mean, how many, and the
# first few as printed.
warn_lines <- function(lines, what) {
  n <- length(lines)
  if (n == 0L) return(invisible())
  shown <- utils::head(lines, 3L)
  warning(sprintf("%s: %d. The native routine reported%s:\n%s", what, n,
                  if (n > length(shown)) sprintf(" (the first %d)", length(shown)) else "",
                  paste0("  ", shown, collapse = "\n")),
          call. = FALSE)
}

# An n by n pair matrix named after the cells, every element `value`.
pair_matrix <- function(layout, value = NA_real_) {
  nm <- layout$names
  matrix(value, layout$n, layout$n, dimnames = if (is.null(nm)) NULL else list(nm, nm))
}

# Fills the triangle below the diagonal from the one above it.
mirror_upper <- function(m) {
  lower <- lower.tri(m)
  m[lower] <- t(m)[lower]
  m
}
