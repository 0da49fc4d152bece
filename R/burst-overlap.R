#' Burst overlap index of every pair of cells
#'
#' For each pair of cells, adds up the time during which a burst of the one and a burst of
#' the other are under way together, and divides it by a divisor of the column's cell. With
#' the default divisors, the total burst time of each cell, element `[r, c]` is the
#' fraction of cell `c`'s burst time during which cell `r` is bursting too.
#'
#' @param bursts The bursts of every cell: the result of [detect_bursts()], whose every
#'   channel is a cell (those without bursts included, in the recording's order), or a
#'   list with one element per cell (its names are kept as the cells' names): the cell's
#'   bursts as a data frame with columns `start` and `end`, or a matrix of two columns,
#'   named `start` and `end` or unnamed (starts first), in seconds, one row per burst in
#'   ascending order of start. `NULL` or no rows for a cell without bursts. A cell's
#'   bursts must not overlap (one may start where the previous ends) nor repeat: either
#'   would count the time they share twice, so either is an error.
#' @param norm The divisor of each cell's column: a vector of one non-negative number per
#'   cell. By default each cell's total burst time.
#' @param verbose If `TRUE`, the native routine's report of the number of cells it was
#'   given is shown as a message.
#' @return A matrix with one row and one column per cell, named after the cells. It is
#'   not symmetric unless the divisors are equal. The diagonal is `NA`. A divisor of 0
#'   gives `NaN` where the overlap time is 0 and `Inf` where it is positive.
#' @examples
#' bursts <- list(
#'   a = data.frame(start = c(0, 30), end = c(10, 35)),
#'   b = data.frame(start = 5, end = 20),
#'   c = NULL
#' )
#' burst_overlap(bursts)
#'
#' # the bursts of a recording, found by detect_bursts()
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' m <- burst_overlap(detect_bursts(trains, rec_time = c(0, 600)))
#' round(m[1:4, 1:4], 2)
#' @export
burst_overlap <- function(bursts, norm = NULL, verbose = FALSE) {
  if (inherits(bursts, "brivane_bursts")) {
    cells <- found_bursts(bursts)
    nm <- names(cells)
  } else {
    if (!is.list(bursts) || is.data.frame(bursts)) {
      stop_input("`bursts` must be a list with one element of bursts per cell, not %s.",
                 describe(bursts))
    }
    nm <- names(bursts)
    cells <- lapply(seq_along(bursts), function(k) {
      burst_times(bursts[[k]], train_label("bursts", k, nm[k]))
    })
  }
  verbose <- check_flag(verbose, "verbose")
  n <- length(cells)
  check_pair_matrix(n, "bursts")
  starts <- lapply(cells, `[[`, "start")
  ends <- lapply(cells, `[[`, "end")
  counts <- lengths(starts, use.names = FALSE)
  if (sum(as.double(counts)) > int_max) {
    stop_input("`bursts` holds %.0f bursts; at most %d can be analysed at once.",
               sum(as.double(counts)), int_max)
  }
  counts <- as.integer(counts)
  if (is.null(norm)) {
    norm <- vapply(cells, function(b) sum(b$end - b$start), numeric(1))
  } else if (!is.null(dim(norm))) {
    stop_input("`norm` must be a vector of one number per cell (%d), not an array of %s.",
               n, paste(dim(norm), collapse = " x "))
  } else if (!is.numeric(norm) || length(norm) != n || anyNA(norm) ||
             !all(is.finite(norm)) || any(norm < 0)) {
    stop_input("`norm` must hold one finite, non-negative number per cell (%d), not %s.",
               n, if (is.numeric(norm) && length(norm) == n) "negative, missing or infinite values"
                  else if (is.numeric(norm)) sprintf("%d values", length(norm))
                  else describe(norm))
  }

  result <- matrix(NA_real_, n, n, dimnames = if (is.null(nm)) NULL else list(nm, nm))
  if (n == 0L) return(new_pair_matrix(result, "burst_overlap"))
  call <- with_lines(.C("bci_calc", n, as.double(unlist(starts, use.names = FALSE)),
                        as.double(unlist(ends, use.names = FALSE)), counts,
                        first_positions(counts), as.double(norm), result = result,
                        NAOK = TRUE, PACKAGE = "Brivane"))
  if (verbose && length(call$lines)) message(paste(call$lines, collapse = "\n"))
  result[] <- call$value$result
  new_pair_matrix(result, "burst_overlap")
}

# The start and end times of one cell's bursts, checked.
burst_times <- function(x, label) {
  if (is.null(x)) return(list(start = numeric(), end = numeric()))
  if (!is.data.frame(x) && !is.matrix(x)) {
    stop_input("%s must be a data frame or matrix with columns `start` and `end`, not %s.",
               label, describe(x))
  }
  columns <- colnames(x)
  if (is.matrix(x) && ncol(x) != 2L) {
    stop_input("%s is a matrix of %d columns; a matrix of bursts has two, their starts and ends.",
               label, ncol(x))
  }
  if (all(c("start", "end") %in% columns)) {
    start <- x[, "start"]
    end <- x[, "end"]
  } else if (is.matrix(x) && ncol(x) == 2L && is.null(columns)) {
    start <- x[, 1L]
    end <- x[, 2L]
  } else {
    stop_input("%s must have columns `start` and `end`.", label)
  }
  for (part in list(list(start, "start"), list(end, "end"))) {
    v <- part[[1L]]
    if (!is.numeric(v)) {
      stop_input("The %s times of %s must be numeric, not %s.", part[[2L]], label, describe(v))
    }
    if (anyNA(v) || !all(is.finite(v))) {
      stop_input("%s has a missing or infinite %s time at burst %d.",
                 label, part[[2L]], which(!is.finite(v))[1L])
    }
  }
  late <- which(start > end)
  if (length(late)) {
    stop_input("Burst %d of %s starts (%s) after it ends (%s).", late[1L], label,
               format(start[late[1L]], digits = 15), format(end[late[1L]], digits = 15))
  }
  if (is.unsorted(start)) {
    k <- which(diff(start) < 0)[1L] + 1L
    stop_input("The bursts of %s are not in ascending order of start: burst %d starts (%s) before burst %d (%s).",
               label, k, format(start[k], digits = 15), k - 1L,
               format(start[k - 1L], digits = 15))
  }
  # A burst counted twice, or two that overlap, would count their common time twice.
  k <- length(start)
  if (k > 1L) {
    repeated <- which(start[-1L] == start[-k] & end[-1L] == end[-k])
    overlapping <- which(start[-1L] < end[-k])
    if (length(repeated)) {
      j <- repeated[1L]
      stop_input("Bursts %d and %d of %s are the same burst (%s to %s): each burst must be given once (were the same bursts bound together twice?).",
                 j, j + 1L, label, format(start[j], digits = 15), format(end[j], digits = 15))
    }
    if (length(overlapping)) {
      j <- overlapping[1L]
      stop_input("Bursts %d and %d of %s overlap: burst %d starts (%s) before burst %d ends (%s). A cell's bursts must not overlap.",
                 j, j + 1L, label, j + 1L, format(start[j + 1L], digits = 15), j,
                 format(end[j], digits = 15))
    }
  }
  list(start = as.double(start), end = as.double(end))
}

# The bursts that detect_bursts() found, one element per channel of the recording in its
# order, checked as a list of bursts is. Rows in any order are taken in order of start
# within each channel.
found_bursts <- function(bursts) {
  channels <- attr(bursts, "channels")
  if (!is.character(channels) || !all(c("channel", "start", "end") %in% names(bursts))) {
    stop_input("`bursts` is not as detect_bursts() returns it: it lacks its channels or its columns `channel`, `start` and `end`.")
  }
  channel <- match(bursts$channel, channels)
  if (anyNA(channel)) {
    stop_input("`bursts` has bursts of a channel that is not in the recording: '%s'.",
               bursts$channel[is.na(channel)][1L])
  }
  by_channel <- factor(channel, levels = seq_along(channels))
  o <- order(by_channel, bursts$start)
  starts <- split(bursts$start[o], by_channel[o])
  ends <- split(bursts$end[o], by_channel[o])
  cells <- lapply(seq_along(channels), function(k) {
    burst_times(cbind(start = starts[[k]], end = ends[[k]]),
                sprintf("channel '%s' of `bursts`", channels[k]))
  })
  stats::setNames(cells, channels)
}
