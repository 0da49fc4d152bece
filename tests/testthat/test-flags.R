# The flag search as the routine documents it, written out in R: the difference d is
# compared with -dt and with dt, the search start only moves forward, and an exhausted
# second train ends the call with a 0 flag.
ref_coincident <- function(spikes1, spikes2, dt, result) {
  if (length(spikes2) == 0 || length(spikes1) == 0) return(result)
  j <- 1L
  for (i in seq_along(spikes1)) {
    t1 <- spikes1[i]
    d <- spikes2[j] - t1
    while (isTRUE(d < -dt)) {
      j <- j + 1L
      if (j > length(spikes2)) {
        result[i] <- 0L
        return(result)
      }
      d <- spikes2[j] - t1
    }
    result[i] <- if (isTRUE(d < dt)) 1L else 0L
  }
  result
}

# A grid train: ties, and differences of exactly dt, are common.
grid_train <- function(n_max, len = 5, step = 0.25) {
  sort(sample(seq(0, len, by = step), sample(0:n_max, 1), replace = TRUE))
}

# coincident ----

flags <- function(spikes1, spikes2, dt, result = rep(-5L, length(spikes1)),
                  n1 = length(spikes1), n2 = length(spikes2)) {
  .C("coincident", as.double(spikes1), as.integer(n1), as.double(spikes2), as.integer(n2),
     as.integer(result), as.double(dt), PACKAGE = "Brivane", NAOK = TRUE)[[5]]
}

test_that("the window is half-open: its lower edge inside, its upper edge outside", {
  cases <- list(
    list("exactly dt before", 10, 9, 1, 1L),
    list("exactly dt after", 10, 11, 1, 0L),
    list("just inside the upper edge", 10, 11 - 2^-40, 1, 1L),
    list("just outside the lower edge", 10, 9 - 2^-40, 1, 0L),
    list("the same time", 10, 10, 1, 1L),
    list("edges of a fractional dt", c(1, 2), c(0.75, 2.25), 0.25, c(1L, 0L))
  )
  for (case in cases) {
    expect_same(flags(case[[2]], case[[3]], case[[4]]), case[[5]], label = case[[1]])
  }
})

test_that("each search begins where the one before stopped", {
  expect_same(flags(c(0, 1), 0.5, 1), c(1L, 1L))
  expect_same(flags(c(1, 1, 3), c(0.5, 3.5), 0.5), c(1L, 1L, 0L))
})

test_that("an exhausted second train ends the call, later flags stay as set", {
  expect_same(flags(c(1, 5, 9), 0, 2), c(1L, 0L, -5L))
  expect_same(flags(c(1, 5, 9), 0, 2, result = c(7L, 7L, 7L)), c(1L, 0L, 7L))
  expect_same(flags(c(4, 5), 1, 0.5), c(0L, -5L))
})

test_that("dt of 0 or below writes only zeros", {
  for (dt in c(0, -0.5, -2)) {
    r <- flags(c(1, 2, 3), c(1, 2, 3), dt)
    expect_holds(all(r %in% c(0L, -5L)), label = sprintf("dt %g", dt))
    expect_same(r, ref_coincident(c(1, 2, 3), c(1, 2, 3), dt, rep(-5L, 3)),
                label = sprintf("dt %g", dt))
  }
  expect_same(flags(c(1, 2, 3), c(1, 2, 3), 0), c(0L, 0L, 0L))
})

test_that("a train against itself is coincident at every spike", {
  set.seed(11)
  for (k in 1:20) {
    s <- grid_train(10)
    if (length(s) == 0) next
    expect_same(flags(s, s, sample(c(0.01, 0.25, 1), 1)), rep(1L, length(s)))
  }
})

test_that("nothing is written when either train has no spikes", {
  expect_same(flags(c(1, 2), numeric(), 1), c(-5L, -5L))
  expect_same(flags(c(1, 2), numeric(), 1, n2 = -3), c(-5L, -5L))
  expect_same(flags(numeric(), c(1, 2), 1, result = 4L, n1 = 0), 4L)
  expect_same(flags(numeric(), c(1, 2), 1, result = 4L, n1 = -1), 4L)
})

test_that("coincident agrees with the documented search on random trains", {
  set.seed(20261225)
  for (k in 1:300) {
    a <- grid_train(8)
    b <- grid_train(8)
    if (k %% 3 == 0) {
      a <- sample(a)
      b <- sample(b)
    }
    dt <- sample(c(-0.25, 0, 0.25, 0.5, 1), 1)
    start <- sample(c(-5L, 0L), length(a), replace = TRUE)
    expect_same(flags(a, b, dt, start), ref_coincident(a, b, dt, start),
                label = sprintf("random case %d", k))
    # Ascending trains, and flags that start at 0: a flag is 1 exactly when some spike of
    # the second train lies in the window.
    if (k %% 3 != 0) {
      near <- vapply(a, function(t1) any(b - t1 >= -dt & b - t1 < dt), logical(1))
      expect_same(flags(a, b, dt, integer(length(a))), as.integer(near),
                  label = sprintf("random case %d against the window", k))
    }
  }
})

test_that("coincident agrees with the documented search on long ascending second trains", {
  # Second trains of up to 40 spikes, so that the search start moves past many blocks of four
  # in one move; first trains sometimes out of order, with NaN and infinities; second
  # trains with infinities at their ends, or made to stop ascending (or hold a NaN) at one
  # spike, which must give the search spike by spike.
  set.seed(20261222)
  odd <- c(NaN, Inf, -Inf)
  for (k in 1:400) {
    b <- sort(sample(seq(0, 10, by = 0.25), sample(1:40, 1), replace = TRUE))
    if (k %% 4 == 0) b <- c(rep(-Inf, sample(0:9, 1)), b, rep(Inf, sample(0:9, 1)))
    if (k %% 5 == 0) b[sample(length(b), 1)] <- sample(c(NaN, -1, 20), 1)
    a <- sort(sample(seq(-1, 11, by = 0.25), sample(1:15, 1), replace = TRUE))
    if (k %% 3 == 0) a <- sample(a)
    if (k %% 7 == 0) a[sample(length(a), 1)] <- sample(odd, 1)
    dt <- sample(c(-Inf, -0.25, 0, 0.25, 1, 3, Inf, NaN), 1)
    start <- sample(c(-5L, 0L), length(a), replace = TRUE)
    expect_same(flags(a, b, dt, start), ref_coincident(a, b, dt, start),
                label = sprintf("long case %d", k))
  }
})

test_that("coincident agrees with the documented search on long trains", {
  # With both trains ascending and hundreds to thousands of spikes in the first, runs of the
  # first train search side by side; a second train that ends early ends the call where the
  # search does. A first train out of order is searched from one start, spike by spike.
  set.seed(20261229)
  for (k in 1:80) {
    step <- sample(c(0.25, 0.1), 1)
    grid <- seq(0, 200, by = step)
    a <- sort(sample(grid, sample(c(1:3, 256:3000), 1), replace = TRUE))
    b <- sort(sample(grid, sample(c(1:3, 256:3000), 1), replace = TRUE))
    switch(k %% 6 + 1,
      NULL,
      b <- b[b < sample(c(20, 100, 190), 1)],
      a <- c(-Inf, a, Inf, Inf),
      b <- c(rep(-Inf, 5), b, Inf),
      a <- sample(a),
      a[sample(length(a), 1)] <- NaN
    )
    if (length(b) == 0) b <- 50
    dt <- sample(c(0, step, 2 * step, 0.3, 1, 3, -0.25, Inf, -Inf, NaN), 1)
    start <- sample(c(-5L, 0L), length(a), replace = TRUE)
    expect_same(flags(a, b, dt, start), ref_coincident(a, b, dt, start),
                label = sprintf("long case %d: %d and %d spikes, dt %g", k, length(a),
                                length(b), dt))
  }
})

test_that("the stepped search meets the end of the second train at every place in a step", {
  # A first train of 300 spikes (runs searching side by side, steps of eight spikes) against
  # second trains that end in a cluster of 1 to 24 spikes between two of its spikes and one
  # spike at 74, after a stretch that keeps every run's search far from the end: a search
  # moves past the whole cluster at once to a spike outside the window, the end falling at
  # every place within a step; the spike at 74 meets the window of the first train's.
  a <- seq(0.25, 75, by = 0.25)
  for (cluster in 1:24) for (spread in c(TRUE, FALSE)) for (dt in c(0.1, 0.25, 2)) {
    b <- c(if (spread) seq(0.3, 70, by = 0.25), 72 + seq_len(cluster) / 64, 74)
    expect_same(flags(a, b, dt), ref_coincident(a, b, dt, rep(-5L, length(a))),
                label = sprintf("a cluster of %d, spread %s, dt %g", cluster, spread, dt))
  }
})

# coincident_arr ----

flag_matrix <- function(spikes1, trains, dt, nspikes = lengths(trains),
                        ncells = length(trains),
                        result = matrix(-5L, length(spikes1), length(trains)),
                        n1 = length(spikes1)) {
  res <- .C("coincident_arr", as.double(spikes1), as.integer(n1),
            as.double(unlist(trains)), as.integer(nspikes), as.integer(ncells),
            as.integer(result), as.double(dt), PACKAGE = "Brivane", NAOK = TRUE)[[6]]
  dim(res) <- dim(result)
  res
}

test_that("each column holds the flags against one train, taken in order", {
  set.seed(20261226)
  for (k in 1:60) {
    s1 <- grid_train(6)
    trains <- lapply(1:sample(1:5, 1), function(i) grid_train(6))
    dt <- sample(c(0, 0.25, 0.5), 1)
    expected <- matrix(-5L, length(s1), length(trains))
    for (c in seq_along(trains)) {
      expected[, c] <- ref_coincident(s1, trains[[c]], dt, expected[, c])
    }
    expect_same(flag_matrix(s1, trains, dt), expected,
                label = sprintf("random case %d", k))
  }
})

test_that("the first train against itself as one column is coincident everywhere", {
  s1 <- c(0.5, 1, 1, 4.25)
  m <- flag_matrix(s1, list(c(9, 10), s1, 1), 0.25)
  expect_same(m[, 2], rep(1L, 4))
})

test_that("an early end in one column leaves only that column's later flags", {
  m <- flag_matrix(c(1, 5, 9), list(0, c(5, 9)), 2)
  expect_same(m, matrix(c(1L, 0L, -5L, 0L, 1L, 1L), 3))
})

test_that("a train with no spikes keeps its column and does not move the position", {
  s1 <- c(1, 1.6)
  expected <- matrix(c(1L, 0L, -5L, -5L, 0L, 1L), 2)
  expect_same(flag_matrix(s1, list(c(1, 2), numeric(), 1.5), 0.2), expected)
  # A count below 0 is read as no spikes: the third train still begins at position 2.
  expect_same(flag_matrix(s1, list(c(1, 2), numeric(), 1.5), 0.2,
                          nspikes = c(2L, -3L, 1L)), expected)
  expect_same(flag_matrix(s1, list(c(1, 2), numeric(), 1.5), 0.2,
                          nspikes = c(2L, -2147483647L, 1L)), expected)
})

test_that("nothing is written without trains or without first spikes", {
  expect_same(flag_matrix(c(1, 2), list(), 1, result = c(3L, 4L)), c(3L, 4L))
  expect_same(flag_matrix(c(1, 2), list(1), 1, ncells = -1, result = c(3L, 4L)),
              c(3L, 4L))
  expect_same(flag_matrix(numeric(), list(1, 2), 1, result = c(3L, 4L)), c(3L, 4L))
  expect_same(flag_matrix(numeric(), list(1, 2), 1, n1 = -2, result = c(3L, 4L)),
              c(3L, 4L))
})
# coincidence_flags ----

test_that("coincidence_flags returns the routine's flags as a logical matrix", {
  set.seed(301)
  train <- random_train(3, 10)
  trains <- stats::setNames(lapply(1:4, function(i) random_train(3, 10)), paste0("c", 1:4))
  trains$c2 <- numeric()
  f <- flatten_trains(trains)
  direct <- .C("coincident_arr", train, length(train), f$spikes, f$nspikes, f$ncells,
               result = integer(length(train) * 4), 0.2, PACKAGE = "Brivane")$result
  closed <- vapply(trains, function(x) {
    vapply(train, function(t1) any(abs(x - t1) <= 0.2), logical(1))
  }, logical(length(train)))
  flags <- coincidence_flags(train, trains, dt = 0.2)
  expect_identical(dim(flags), c(length(train), 4L))
  expect_identical(colnames(flags), names(trains))
  expect_identical(unname(flags), unname(closed))
  # The routine's own window leaves out a spike exactly dt after; the flags take it in.
  expect_true(all(flags[direct == 1L]))
  expect_true(any(flags & direct == 0L))
  expect_false(any(flags[, "c2"]))
})

test_that("the window takes a spike dt before and one dt after, and no further", {
  trains <- list(before = 9, after = 11, same = 10, outside = c(8.75, 11.25))
  flags <- coincidence_flags(10, trains, dt = 1)
  expect_identical(flags[1, ], c(before = TRUE, after = TRUE, same = TRUE, outside = FALSE))
  # Far from 0, where a difference of exactly dt is not t1 + dt.
  t1 <- 1e5 + 1e-3
  expect_identical(coincidence_flags(t1, list(t1 + 0.1, t1 - 0.1), dt = 0.1)[1, ],
                   c(abs(t1 + 0.1 - t1) <= 0.1, abs(t1 - 0.1 - t1) <= 0.1))
})

test_that("a train against itself is flagged throughout", {
  train <- c(0.5, 1, 3, 3, 7)
  expect_true(all(coincidence_flags(train, list(train), dt = 0.01)))
})

test_that("empty trains give matrices of the right shape", {
  expect_identical(dim(coincidence_flags(numeric(), list(1, 2), dt = 1)), c(0L, 2L))
  expect_identical(dim(coincidence_flags(c(1, 2), list(), dt = 1)), c(2L, 0L))
})
