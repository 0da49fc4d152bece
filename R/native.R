# The bridge to the native routines. They trust their caller completely: every vector
# handed to them here has the length and type that its count argument and the routine
# expect, computed on this side, and every value in it has been checked. That is why .C is
# told not to scan for NA itself (NAOK = TRUE): the checks have done it.

# All spike times of the trains, train after train, as one double vector.
spike_vector <- function(trains) as.double(unlist(trains, use.names = FALSE))

# The 0-based position of each train's first spike in the spike vector. The counts sum to
# at most the int range (check_trains), so the running sum cannot overflow.
first_positions <- function(counts) c(0L, cumsum(counts))[seq_along(counts)]

# Evaluates a .C call with the console lines its routine prints captured rather than
# shown. Returns the call's value and the lines.
with_lines <- function(call) {
  value <- NULL
  lines <- utils::capture.output(value <- call)
  list(value = value, lines = lines)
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

# Fills the triangle below the diagonal from the one above it.
mirror_upper <- function(m) {
  lower <- lower.tri(m)
  m[lower] <- t(m)[lower]
  m
}

cell_dimnames <- function(trains) {
  nm <- names(trains)
  if (is.null(nm)) NULL else list(nm, nm)
}
