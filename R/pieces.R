# Work on long trains split into native calls that each return soon, and whose counts each
# fit the routines' int results. R sees an interrupt only between calls, so no call may run
# for long; the counts of the pieces add up to those of the whole.

# What one call may take, spikes read from both trains and pairs of spikes counted, are the
# budgets `lags_spikes` and `lags_pairs` (R/options.R).

# The coincidence count of two checked trains from the native routine: NA beyond the int
# range.
native_count <- function(x1, x2, dt) {
  .C("count_overlap", x1, length(x1), x2, length(x2), dt, result = 0L,
     NAOK = TRUE, PACKAGE = "Brivane")$result
}

# Cuts the pairs of spikes of two checked trains that lie within `lag` of each other into
# rectangles, spikes from1 to to1 of `x1` against spikes from2 to to2 of `x2`, each with at
# most `spikes` spikes of the two trains and at most `pairs` such pairs (a single spike of
# `x1` against many of `x2` excepted, whose pairs are at most those many). Every pair within
# the lag lies in exactly one rectangle: the windows of the spikes from1 to to1 begin no
# earlier than that of from1 and end no later than that of to1, and those bounds are the
# ones the routines compute, so `x2` is cut to the spikes between them (all of `x2` where one
# rectangle holds all of `x1`). Rectangles without any spike of `x2` there are left out.
# Returns a matrix with a row per rectangle and, in
# column `count`, its pairs within the lag where they were counted (always with
# `count = TRUE`), else NA.
#
# Without `count`, a rectangle's pairs are counted only where its spike counts and the
# window leave it in doubt: where trains firing evenly over the rectangle's span would have
# more than an eighth of `pairs` within the lag (or with `exact`, wherever the spikes could
# make more than `pairs`). Elsewhere no count is made before the routine's own pass, which
# a pre-count would double; a bin that nonetheless passes the int range comes back NA, and
# lag_counts() then cuts again with `exact`.
lag_pieces <- function(x1, x2, lag, spikes = budget("lags_spikes"),
                       pairs = budget("lags_pairs"), count = FALSE, exact = FALSE) {
  n1 <- length(x1)
  rows <- list()
  visit <- function(from1, to1) {
    from2 <- spikes_before(x2, x1[from1] - lag, left_open = TRUE) + 1
    to2 <- spikes_before(x2, x1[to1] + lag)
    if (to2 < from2) return()
    # One rectangle of the whole of x1 takes the whole of x2, which then needs no copy:
    # the spikes of x2 out of reach add no pair.
    if (from1 == 1 && to1 == n1 && n1 + length(x2) <= spikes) {
      from2 <- 1
      to2 <- length(x2)
    }
    size1 <- to1 - from1 + 1
    size2 <- to2 - from2 + 1
    if (size1 > 1 && size1 + size2 > spikes) return(halve(from1, to1))
    if (size1 == 1 && size2 > spikes) {
      # Every spike of x2 here lies in the one window: cut them into runs.
      starts <- seq(from2, to2, by = spikes)
      ends <- pmin(starts + spikes - 1, to2)
      for (k in seq_along(starts)) {
        rows[[length(rows) + 1L]] <<- c(from1, to1, starts[k], ends[k],
                                        if (count) ends[k] - starts[k] + 1 else NA)
      }
      return()
    }
    found <- NA
    if (count || (as.double(size1) * size2 > pairs &&
                  (exact || even_pairs(x1, x2, from1, to1, from2, to2, lag) > pairs / 8))) {
      found <- native_count(spike_run(x1, from1, to1), spike_run(x2, from2, to2), lag)
      if (size1 > 1 && (is.na(found) || found > pairs)) return(halve(from1, to1))
    }
    rows[[length(rows) + 1L]] <<- c(from1, to1, from2, to2, found)
  }
  halve <- function(from1, to1) {
    mid <- from1 + (to1 - from1 + 1) %/% 2 - 1
    visit(from1, mid)
    visit(mid + 1, to1)
  }
  if (n1 > 0L && length(x2) > 0L) {
    for (from1 in seq(1, n1, by = max(1, spikes %/% 2))) {
      visit(from1, min(n1, from1 + max(1, spikes %/% 2) - 1))
    }
  }
  m <- matrix(as.double(unlist(rows)), ncol = 5L, byrow = TRUE)
  colnames(m) <- c("from1", "to1", "from2", "to2", "count")
  m
}

# The pairs within `lag` of spikes from1 to to1 of `x1` against from2 to to2 of `x2`, were
# both to fire evenly over the span the two runs cover.
even_pairs <- function(x1, x2, from1, to1, from2, to2, lag) {
  span <- max(x1[to1], x2[to2]) - min(x1[from1], x2[from2])
  share <- if (span > 0) min(1, (lag + lag) / span) else 1
  (to1 - from1 + 1) * (to2 - from2 + 1) * share
}

# The number of spikes of a checked train `x` at or before `t` (before `t` with
# `left_open`), as findInterval() counts them, by bisection: findInterval() would first
# read the whole train to check its order, which costs more than the search.
spikes_before <- function(x, t, left_open = FALSE) {
  lo <- 0
  hi <- length(x)
  # x[1..lo] are counted and x[(hi + 1)..] are not.
  while (lo < hi) {
    mid <- (lo + hi + 1) %/% 2
    if (if (left_open) x[mid] < t else x[mid] <= t) lo <- mid else hi <- mid - 1
  }
  lo
}

# A run of spikes of a checked train, without a copy when it is the whole train.
spike_run <- function(x, from, to) {
  if (from == 1 && to == length(x)) x else x[from:to]
}

# Steps through `n` calls, advancing a progress bar (see progressr) when there are several.
# Returns a function to call after each.
call_progress <- function(n) {
  if (n <= 1L) return(function() invisible())
  progressr::progressor(steps = n, envir = parent.frame())
}
