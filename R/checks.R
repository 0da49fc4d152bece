# Input checks shared by every exported function. Each stops with a message that names the
# argument and says what is wrong with it. They read each spike at most in one pass of R's
# own sorted-order scan and make no copy of a train, except on the way to an error message.

# The largest length the native routines can be given: .C takes no longer vector, and
# every count and position is a 32-bit int.
int_max <- .Machine$integer.max

stop_input <- function(...) stop(sprintf(...), call. = FALSE)

# A short description of what a value is, for messages: "a character vector", "NULL".
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.function(x)) return("a function")
  if (is.list(x)) return("a list")
  if (is.object(x)) {
    return(sprintf("an object of class '%s'", class(x)[1L]))
  }
  type <- typeof(x)
  if (type == "double") type <- "numeric"
  article <- if (grepl("^[aeiou]", type)) "an" else "a"
  sprintf("%s %s vector", article, type)
}

# What a scalar argument was given as, for messages: its value, or what it is instead.
shown <- function(x) {
  if (!is.numeric(x) && !is.logical(x)) return(describe(x))
  if (length(x) != 1L) return(sprintf("a vector of length %d", length(x)))
  format(x, digits = 15)
}

# How a train is named in messages: the argument itself, or its element in a list.
train_label <- function(arg, k = NULL, name = NULL) {
  if (is.null(k)) return(sprintf("`%s`", arg))
  if (!is.null(name) && !is.na(name) && nzchar(name)) {
    return(sprintf("`%s[[\"%s\"]]`", arg, name))
  }
  sprintf("`%s[[%d]]`", arg, k)
}

# One train: numeric, every time a finite number, in ascending order (ties allowed).
# is.unsorted() tells all three at once: NA when a time is missing, TRUE when out of order;
# an ascending vector can then hold an infinite value only at one of its ends.
check_train <- function(x, label) {
  if (!is.numeric(x)) {
    stop_input("%s must be a numeric vector of spike times, not %s.", label, describe(x))
  }
  n <- length(x)
  if (n == 0L) return(invisible())
  if (n > int_max) {
    stop_input("%s holds %.0f spikes; at most %d can be analysed at once.", label, n, int_max)
  }
  unsorted <- is.unsorted(x)
  if (is.na(unsorted) || is.na(x[1L])) {
    stop_input("%s has a missing spike time (NA or NaN) at position %d.",
               label, which(is.na(x))[1L])
  }
  if (unsorted) {
    k <- which(diff(x) < 0)[1L] + 1L
    stop_input("%s is not in ascending order: spike %d (%s) comes after spike %d (%s).",
               label, k, format(x[k], digits = 15), k - 1L, format(x[k - 1L], digits = 15))
  }
  if (is.infinite(x[1L]) || is.infinite(x[n])) {
    stop_input("%s has an infinite spike time at position %d.",
               label, which(is.infinite(x))[1L])
  }
  invisible()
}

# A list of trains, one per cell, named in messages by `labels` or as elements of `arg`.
# Returns the spike counts, each checked to fit the native routines' int counts, their sum
# included.
check_trains <- function(trains, arg = "trains", labels = NULL) {
  if (!is.list(trains) || is.data.frame(trains)) {
    stop_input("`%s` must be a list of numeric vectors, one per cell, not %s.",
               arg, describe(trains))
  }
  nm <- names(trains)
  for (k in seq_along(trains)) {
    check_train(trains[[k]], if (is.null(labels)) train_label(arg, k, nm[k]) else labels[k])
  }
  counts <- lengths(trains, use.names = FALSE)
  total <- sum(as.double(counts))
  if (total > int_max) {
    stop_input("`%s` holds %.0f spikes; at most %d can be analysed at once.",
               arg, total, int_max)
  }
  as.integer(counts)
}

# The number of cells, for statistics that fill an n by n pair matrix: within what a
# native routine can fill, and within the size limit on a result (?brivane-limits).
check_pair_matrix <- function(n, arg = "x") {
  if (as.double(n) * n > int_max) {
    stop_input("`%s` has %d cells: their %d x %d pair matrix exceeds the %d elements a native routine can fill.",
               arg, n, n, n, int_max)
  }
  check_result_size(8 * as.double(n) * n,
                    sprintf("`%s` has %d cells: their %d x %d pair matrix would take", arg,
                            n, n, n))
  invisible()
}

# A positive, finite number: a window half-width, a bin width, a largest lag.
check_positive <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x <= 0) {
    stop_input("`%s` must be a positive number, not %s.", arg, shown(x))
  }
  as.double(x)
}

# A positive whole number that fits an int: a number of bins, or of anything else. The
# number of bins of a lag histogram (named `nbins`, as everywhere in the package) must also
# leave its histogram, of `bytes` per bin (counts, edges and the routine's int counts),
# within the size limit on a result (?brivane-limits).
check_count <- function(x, arg, bytes = if (arg == "nbins") 20 else 0) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x < 1 ||
      x != round(x)) {
    stop_input("`%s` must be a positive whole number, not %s.", arg, shown(x))
  }
  if (x > int_max) {
    stop_input("`%s` must be at most %d, not %s.", arg, int_max, shown(x))
  }
  if (bytes > 0) {
    check_result_size(bytes * as.double(x),
                      sprintf("`%s` = %s would make a histogram of %s bins, which would take",
                              arg, shown(x), format(x, big.mark = ",", scientific = FALSE)))
  }
  as.integer(x)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_input("`%s` must be TRUE or FALSE, not %s.", arg, shown(x))
  }
  x
}

# First and last spike of every train (NA for an empty train), read without touching the
# spikes between them.
train_ends <- function(trains) {
  first <- vapply(trains, function(x) if (length(x)) as.double(x[1L]) else NA_real_,
                  numeric(1), USE.NAMES = FALSE)
  last <- vapply(trains, function(x) if (length(x)) as.double(x[length(x)]) else NA_real_,
                 numeric(1), USE.NAMES = FALSE)
  list(first = first, last = last)
}

# The recording's start and end: as given, or from the first to the last spike.
check_rec_time <- function(rec_time, ends, arg = "rec_time") {
  if (is.null(rec_time)) {
    if (all(is.na(ends$first))) {
      stop_input("The trains hold no spike, so the recording's extent is unknown: give `%s`.",
                 arg)
    }
    rec_time <- c(min(ends$first, na.rm = TRUE), max(ends$last, na.rm = TRUE))
    if (rec_time[2L] <= rec_time[1L]) {
      stop_input("The spikes all lie at %s, so the recording has no length: give `%s`.",
                 format(rec_time[1L], digits = 15), arg)
    }
    return(rec_time)
  }
  if (!is.numeric(rec_time) || length(rec_time) != 2L || anyNA(rec_time) ||
      !all(is.finite(rec_time))) {
    what <- if (is.numeric(rec_time) && length(rec_time) == 2L) {
      paste0("c(", paste(format(rec_time, digits = 15, trim = TRUE), collapse = ", "), ")")
    } else {
      describe(rec_time)
    }
    if (is.numeric(rec_time) && length(rec_time) != 2L) {
      what <- sprintf("a vector of length %d", length(rec_time))
    }
    stop_input("`%s` must be two finite numbers, c(start, end), not %s.", arg, what)
  }
  rec_time <- as.double(rec_time)
  if (rec_time[2L] < rec_time[1L]) {
    stop_input("`%s` ends (%s) before it starts (%s).", arg,
               format(rec_time[2L], digits = 15), format(rec_time[1L], digits = 15))
  }
  if (rec_time[2L] == rec_time[1L]) {
    stop_input("`%s` has no length: it starts and ends at %s.", arg,
               format(rec_time[1L], digits = 15))
  }
  if (!is.finite(rec_time[2L] - rec_time[1L])) {
    stop_input("`%s` spans more time than a double can hold.", arg)
  }
  unname(rec_time)
}

# Leaves out, with one warning, the spikes that lie outside the recording. Only the trains
# that reach beyond it are copied; `ends` are their first and last spikes. The trains are
# named in the warning by `labels`, or as elements of the list `arg`.
clip_trains <- function(trains, ends, rec_time, arg = "trains", labels = NULL) {
  outside <- which(ends$first < rec_time[1L] | ends$last > rec_time[2L])
  if (!length(outside)) return(trains)
  nm <- names(trains)
  label <- function(k) if (is.null(labels)) train_label(arg, k, nm[k]) else labels[k]
  dropped <- 0
  examples <- character()
  for (k in outside) {
    x <- trains[[k]]
    keep <- x >= rec_time[1L] & x <= rec_time[2L]
    gone <- x[!keep]
    dropped <- dropped + length(gone)
    if (length(examples) < 3L) {
      examples <- c(examples, sprintf("%s at %s", label(k),
                                      format(gone[seq_len(min(3L, length(gone)))],
                                             digits = 15)))
    }
    trains[[k]] <- x[keep]
  }
  warning(sprintf("%.0f spike%s outside `rec_time` (%s to %s) %s left out: %s%s.",
                  dropped, if (dropped == 1) "" else "s",
                  format(rec_time[1L], digits = 15), format(rec_time[2L], digits = 15),
                  if (dropped == 1) "was" else "were",
                  paste(utils::head(examples, 3L), collapse = ", "),
                  if (dropped > 3) ", ..." else ""),
          call. = FALSE)
  trains
}

# The positions of the cells of a layout named by `selected`: positions, names or a
# logical vector over the cells.
select_cells <- function(selected, layout, arg = "selected") {
  if (is.null(selected)) return(NULL)
  n <- layout$n
  if (is.character(selected)) {
    nm <- layout$names
    if (is.null(nm)) stop_input("`%s` gives names, but `x` has none.", arg)
    if (anyNA(selected)) stop_input("`%s` holds NA.", arg)
    cells <- match(selected, nm)
    if (anyNA(cells)) {
      stop_input("`%s` names cells that are not in `x`: %s.", arg,
                 paste0("'", utils::head(selected[is.na(cells)], 5L), "'", collapse = ", "))
    }
  } else if (is.logical(selected)) {
    if (length(selected) != n || anyNA(selected)) {
      stop_input("`%s`, given as TRUE/FALSE, must have one value per cell (%d) and no NA, not %s.",
                 arg, n, if (anyNA(selected)) "NA" else sprintf("%d values", length(selected)))
    }
    cells <- which(selected)
  } else if (is.numeric(selected)) {
    if (anyNA(selected) || any(selected != round(selected)) || any(selected < 1) ||
        any(selected > n)) {
      stop_input("`%s` must hold cell positions from 1 to %d.", arg, n)
    }
    cells <- as.integer(selected)
  } else {
    stop_input("`%s` must give cells by position, by name or as TRUE/FALSE, not %s.",
               arg, describe(selected))
  }
  if (anyDuplicated(cells)) {
    stop_input("`%s` names cell %d more than once.", arg, cells[anyDuplicated(cells)])
  }
  cells
}

# `a`, or `b` where `a` is NULL.
`%||%` <- function(a, b) if (is.null(a)) b else a

# The arguments of a call given under a name that has been replaced: one warning for each,
# naming the name to use, and their values under the new names. `dots` is the function's
# `list(...)`, `renamed` maps each old name to its new one and `fun` names the function in
# messages ("surrogates()"). Any other argument in `dots` is an error naming it. An old name
# that R matched partially to its new formal (`n` for `n_surrogates`) is found in the call.
renamed_args <- function(dots, renamed, fun, call = sys.call(-1L), positional = NULL) {
  # The usual call, with no argument under an old name, costs no more than a look at it.
  if (!length(dots) && !any(names(call)[-1L] %in% names(renamed))) {
    return(structure(list(), names = character(), given = list()))
  }
  given <- names(dots) %||% rep("", length(dots))
  unnamed <- which(!nzchar(given))
  if (length(unnamed)) {
    # Arguments given by position where earlier releases had them: `positional` names
    # them in their old order.
    if (length(unnamed) > length(positional)) {
      stop_input("%s was given %d unnamed argument%s more than it takes; give its later arguments by name.",
                 fun, length(unnamed) - length(positional),
                 if (length(unnamed) - length(positional) == 1L) "" else "s")
    }
    placed <- positional[seq_along(unnamed)]
    warning(structure(class = c("brivane_deprecated", "deprecatedWarning", "warning",
                                "condition"),
                      list(message = sprintf("%s takes %s by name: give %s.", fun,
                                             paste0("`", placed, "`", collapse = ", "),
                                             paste0("`", placed, " = `", collapse = ", ")),
                           call = NULL)))
    given[unnamed] <- placed
    names(dots) <- given
    renamed <- c(renamed, stats::setNames(placed, placed))
  }
  unknown <- setdiff(given, names(renamed))
  if (length(unknown)) {
    stop_input("`%s` is not an argument of %s.", unknown[1L], fun)
  }
  used <- union(setdiff(given, given[unnamed]),
                 intersect(names(as.list(call))[-1L], names(renamed)))
  used <- setdiff(used, positional[seq_along(unnamed)])
  for (old in used) {
    warning(structure(class = c("brivane_deprecated", "deprecatedWarning", "warning",
                                "condition"),
                      list(message = sprintf("`%s` of %s is deprecated: use `%s`.", old, fun,
                                             renamed[[old]]),
                           call = NULL)))
  }
  values <- dots
  names(values) <- unname(renamed[given])
  # Two old names for parts of one new argument (`start`, `end` for `rec_time`) are
  # kept apart under their old names too.
  attr(values, "given") <- dots
  values
}

# One of `choices` given as `x` (a unique abbreviation will do), or the first of them when
# `x` is the whole vector of choices, as for match.arg(); anything else, NA included, is
# an error that names the argument and lists the choices.
match_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  k <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(k)) {
    stop_input("`%s` must be one of %s, not %s.", arg,
               paste0('"', choices, '"', collapse = ", "),
               if (is.character(x) && length(x) == 1L && !is.na(x)) sprintf('"%s"', x) else shown(x))
  }
  choices[k]
}
