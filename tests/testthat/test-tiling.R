# The kernels and the coefficient written out in R, step by step in the routines' own order
# of operations, so that their results can be compared with identical(). Comparisons are
# wrapped in isTRUE() because a comparison with NaN is false in the library.

ref_run_P <- function(a, b, dt) {
  count <- 0
  j <- 1L
  for (x in a) {
    while (j <= length(b)) {
      y <- b[j]
      if (isTRUE(abs(x - y) <= dt)) {
        count <- count + 1
        break
      }
      if (isTRUE(y > x)) break
      j <- j + 1L
    }
  }
  count
}

ref_run_T <- function(s, dt, start, end) {
  n <- as.double(length(s))
  f <- s[1]
  l <- s[length(s)]
  total <- (n + n) * dt
  if (length(s) == 1) {
    if (isTRUE(f - start < dt)) total <- ((total - start) + f) - dt
    if (isTRUE(dt + f > end)) total <- ((total - f) - dt) + end
    return(total)
  }
  for (i in seq_len(length(s) - 1)) {
    diff <- s[i + 1] - s[i]
    if (isTRUE(diff < dt + dt)) total <- (total - (dt + dt)) + diff
  }
  if (isTRUE(f - start < dt)) total <- ((total - start) + f) - dt
  if (isTRUE(end - l < dt)) total <- ((total - l) - dt) + end
  total
}

# The coefficient from its four quantities: P_A with T_B, P_B with T_A.
stt <- function(p_a, p_b, t_a, t_b) {
  ((p_a - t_b) * 0.5) / (1 - p_a * t_b) + ((p_b - t_a) * 0.5) / (1 - t_a * p_b)
}

ref_run_TM <- function(a, b, dt, rec_time) {
  if (length(a) == 0 || length(b) == 0) return(NaN)
  start <- rec_time[1]
  end <- rec_time[2]
  len <- end - start
  t_a <- ref_run_T(a, dt, start, end) / len
  t_b <- ref_run_T(b, dt, start, end) / len
  p_a <- ref_run_P(a, b, dt) / length(a)
  p_b <- ref_run_P(b, a, dt) / length(b)
  stt(p_a, p_b, t_a, t_b)
}

ref_tiling_arr <- function(trains, dt, rec_time, result) {
  n <- length(trains)
  for (i in seq_len(n)) for (j in i:n) {
    result[i, j] <- ref_run_TM(trains[[i]], trains[[j]], dt, rec_time)
  }
  result
}

# run_TM ----

tiling_pair <- function(a, b, dt, rec_time, result = -99,
                        n_a = length(a), n_b = length(b)) {
  .C("run_TM", as.integer(n_a), as.integer(n_b), as.double(dt), as.double(rec_time),
     as.double(result), as.double(a), as.double(b), PACKAGE = "Brivane", NAOK = TRUE)[[5]]
}

test_that("the worked pair gives the double nearest to 2/3 both ways", {
  expect_same(tiling_pair(c(1, 5), 1.5, 1, c(0, 10)), 2 / 3)
  expect_same(tiling_pair(1.5, c(1, 5), 1, c(0, 10)), 2 / 3)
})

test_that("a train against itself gives exactly 1, and NaN when its tiles cover all", {
  cases <- list(
    list("one spike", 5, 1, c(0, 10)),
    list("clipped at both ends", c(0.2, 3, 9.9), 1, c(0, 10)),
    list("ties", c(1, 1, 4, 4, 4), 0.5, c(0, 10)),
    list("dt 0", c(1, 2, 3), 0, c(0, 10)),
    list("recording not at 0", c(101.25, 104), 0.75, c(100, 110))
  )
  for (case in cases) {
    expect_same(tiling_pair(case[[2]], case[[2]], case[[3]], case[[4]]), 1,
                label = case[[1]])
  }
  expect_holds(is.nan(tiling_pair(c(2, 5, 8), c(2, 5, 8), 2, c(0, 10))))
  expect_holds(is.nan(tiling_pair(0.5, 0.5, 1, c(0, 1))))
})

test_that("an empty train gives NaN without its spikes being read", {
  expect_holds(is.nan(tiling_pair(numeric(), c(1, 2), 1, c(0, 10))))
  expect_holds(is.nan(tiling_pair(c(1, 2), numeric(), 1, c(0, 10))))
  expect_holds(is.nan(tiling_pair(numeric(), numeric(), 1, c(0, 10))))
  # A count below 0 is an empty train too: nothing before the train's start is read.
  expect_holds(is.nan(tiling_pair(numeric(), c(1, 2), 1, c(0, 10), n_a = -1)))
  expect_holds(is.nan(tiling_pair(c(1, 2), numeric(), 1, c(0, 10), n_b = -2147483647)))
})

test_that("only the first element of the result is written", {
  expect_same(tiling_pair(c(1, 5), 1.5, 1, c(0, 10), result = c(-1, -2)), c(2 / 3, -2))
})

test_that("a recording of zero length gives NaN", {
  expect_holds(is.nan(tiling_pair(c(1, 5), 1.5, 1, c(5, 5))))
  expect_holds(is.nan(tiling_pair(5, 5, 1, c(5, 5))))
  expect_holds(is.nan(tiling_pair(c(1, 5), 8, 0, c(0, 0))))
})

# A pair with no spike of either train within dt of the other has P_A = P_B = 0, and its
# coefficient is -(T_A + T_B) / 2: the coverage of each train shows through it.
test_that("the coverage of the tiles is exact in every clipping case", {
  # label, train, dt, recording, its coverage, a partner far from it, the partner's coverage
  cases <- list(
    list("one unclipped spike", 5, 1, c(0, 10), 2, 8.5, 2),
    list("start clipped", 0.5, 1, c(0, 10), 1.5, 5, 2),
    list("end clipped", 9.75, 1, c(0, 10), 1.25, 5, 2),
    list("start clipped, recording not at 0", 2.5, 1, c(2, 12), 1.5, 6, 2),
    list("one spike clipped at both ends", 0.5, 1, c(0, 1), 1, 2.5, -0.5),
    list("overlap and both clips", c(0.25, 0.75), 1, c(0, 1), 1, 2.5, -0.5),
    list("neighbours exactly 2 dt apart", c(3, 5), 1, c(0, 10), 4, 8.5, 2),
    list("overlapping neighbours", c(3, 4.5), 1, c(0, 10), 3.5, 8.5, 2),
    list("one overlap and both clips", c(0.5, 1.5, 9.5), 1, c(0, 10), 4, 5, 2),
    list("one spike dt after the start", 1, 1, c(0, 10), 2, 5, 2),
    list("one spike dt before the end", 9, 1, c(0, 10), 2, 5, 2),
    list("two spikes dt inside both ends", c(1, 9), 1, c(0, 10), 4, 5, 2),
    # The end test of a single spike compares dt + f with the end: 0.7 + 9.3 is 10, so
    # no clip, although 10 - 9.3 < 0.7 in double arithmetic.
    list("one spike, end test on the sum", 9.3, 0.7, c(0, 10), (1 + 1) * 0.7, 5, 1.4),
    # With two or more spikes the end test compares end - l with dt, and here it clips.
    list("two spikes, end test on the difference", c(5, 9.3), 0.7, c(0, 10),
         (((2 + 2) * 0.7) - 9.3 - 0.7) + 10, 2, 1.4),
    list("dt 0 covers nothing", c(2, 3), 0, c(0, 10), 0, 5, 0)
  )
  for (case in cases) {
    label <- case[[1]]
    train <- case[[2]]
    dt <- case[[3]]
    rec <- case[[4]]
    len <- rec[2] - rec[1]
    expect_same(ref_run_T(train, dt, rec[1], rec[2]), case[[5]], label = label)
    expect_same(ref_run_T(case[[6]], dt, rec[1], rec[2]), case[[7]], label = label)
    expected <- -(case[[5]] / len + case[[7]] / len) / 2
    expect_same(tiling_pair(train, case[[6]], dt, rec), expected, label = label)
    expect_same(tiling_pair(case[[6]], train, dt, rec), expected, label = label)
  }
  # The two end tests do differ on these numbers.
  expect_false((((2 + 2) * 0.7) - 9.3 - 0.7) + 10 == (2 + 2) * 0.7)
})

test_that("spikes are counted within dt, each at most once, by a forward sweep", {
  # label, A, B, dt, recording, count of A near B, of B near A, coverage of A, of B
  cases <- list(
    list("the worked pair", c(1, 5), 1.5, 1, c(0, 10), 1, 1, 4, 2),
    list("a difference of exactly dt counts", 1, 2, 1, c(0, 10), 1, 1, 2, 2),
    list("exactly dt on both sides", 2, c(1, 3), 1, c(0, 10), 1, 2, 2, 4),
    list("one spike of B serves several of A", c(1, 1.5, 2), 1.5, 1, c(0, 10), 3, 1, 3, 2),
    list("ties with dt 0", c(4, 4), 4, 0, c(0, 10), 2, 1, 0, 0),
    list("just beyond dt is not counted", 1, 2 + 2^-40, 1, c(0, 10), 0, 0, 2, 2),
    # The position in B never moves back: after 5 has passed 1, the 1 of A meets 5 first.
    list("the position in B only moves forward", c(5, 1), c(1, 5), 0.5, c(0, 10),
         1, 1, -3, 2)
  )
  for (case in cases) {
    label <- case[[1]]
    a <- case[[2]]
    b <- case[[3]]
    dt <- case[[4]]
    rec <- case[[5]]
    len <- rec[2] - rec[1]
    expect_same(c(ref_run_P(a, b, dt), ref_run_P(b, a, dt)), c(case[[6]], case[[7]]),
                label = label)
    expect_same(c(ref_run_T(a, dt, rec[1], rec[2]), ref_run_T(b, dt, rec[1], rec[2])),
                c(case[[8]], case[[9]]), label = label)
    p_a <- case[[6]] / length(a)
    p_b <- case[[7]] / length(b)
    expect_same(tiling_pair(a, b, dt, rec), stt(p_a, p_b, case[[8]] / len, case[[9]] / len),
                label = label)
  }
})

test_that("run_TM agrees with the documented steps on random pairs", {
  set.seed(20261223)
  for (k in 1:400) {
    # Grid times make ties and exact window and recording edges common.
    step <- sample(c(0.25, 0.1), 1)
    a <- sample(seq(0, 10, by = step), sample(0:8, 1), replace = TRUE)
    b <- sample(seq(0, 10, by = step), sample(0:8, 1), replace = TRUE)
    if (k %% 3 != 0) {
      a <- sort(a)
      b <- sort(b)
    }
    dt <- sample(c(0, 0.1, 0.25, 0.3, 0.5, 0.7, 1, 3, -0.25), 1)
    rec <- sample(list(c(0, 10), c(0.5, 9.5), c(0.3, 9.7), c(0.7, 10.1), c(-1, 12.25),
                       c(2, 2), c(3, 1)), 1)[[1]]
    expect_same(tiling_pair(a, b, dt, rec), ref_run_TM(a, b, dt, rec),
                label = sprintf("random pair %d", k))
    expect_same(tiling_pair(a, b, dt, rec), tiling_pair(b, a, dt, rec),
                label = sprintf("random pair %d exchanged", k))
  }
})

test_that("run_TM agrees with the documented steps on long trains", {
  # Hundreds to thousands of spikes reach the pass that counts and covers both trains at
  # once, in runs of the first train; it must give the documented kernels' results bit for
  # bit, and hand trains out of order, NaN and infinite spikes to the documented sweep.
  set.seed(20261228)
  for (k in 1:60) {
    step <- sample(c(0.25, 0.1), 1)
    len <- sample(c(60, 300), 1)
    grid <- seq(0, len, by = step)
    draw <- function() sort(sample(grid, sample(c(1:3, 256:2500), 1), replace = TRUE))
    a <- draw()
    b <- draw()
    switch(k %% 6 + 1,
      NULL,
      a <- sample(a),
      b[sample(length(b), 1)] <- NaN,
      a[length(a)] <- Inf,
      b <- b[b < len / 3],
      a[length(a) - 1] <- a[1]
    )
    dt <- sample(c(0, step, 2 * step, 0.3, 1, 3, -0.25, Inf, NaN), 1)
    rec <- sample(list(c(0, len), c(step, len - step), c(-1, len + 0.3)), 1)[[1]]
    label <- sprintf("long pair %d: %d and %d spikes, dt %g", k, length(a), length(b), dt)
    expect_same(tiling_pair(a, b, dt, rec), ref_run_TM(a, b, dt, rec), label = label)
    expect_same(tiling_pair(b, a, dt, rec), ref_run_TM(b, a, dt, rec), label = label)
  }
})

# tiling_arr ----

tiling_arr_matrix <- function(trains, dt, rec_time, result = sentinel_matrix(length(trains)),
                              order = seq_along(trains), ncells = length(trains)) {
  f <- flatten_trains(trains, order)
  res <- .C("tiling_arr", f$spikes, as.integer(ncells), f$nspikes, f$first_index,
            as.double(rec_time), as.double(dt), as.double(result),
            PACKAGE = "Brivane", NAOK = TRUE)[[7]]
  dim(res) <- dim(result)
  res
}

test_that("tiling_arr writes the diagonal and above, and leaves below alone", {
  trains <- list(c(1, 5), 1.5, c(2, 5, 8), c(0.5, 9.7))
  m <- tiling_arr_matrix(trains, 1, c(0, 10))
  expect_same(m, ref_tiling_arr(trains, 1, c(0, 10), sentinel_matrix(4)))
  expect_same(m[1, 2], 2 / 3)
  expect_same(diag(m), c(1, 1, 1, 1))
  expect_same(m[lower.tri(m)], rep(untouched, 6))
  # With dt 2 the third train's tiles cover the recording: NaN on its diagonal.
  m <- tiling_arr_matrix(trains, 2, c(0, 10))
  expect_holds(is.nan(m[3, 3]))
  expect_same(m[lower.tri(m)], rep(untouched, 6))
})

test_that("tiling_arr takes the recording before dt", {
  # Were the two exchanged, dt would be read as 0 and the pair would not give 2/3.
  m <- tiling_arr_matrix(list(c(1, 5), 1.5), dt = 1, rec_time = c(0, 10))
  expect_same(m[1, 2], 2 / 3)
  expect_same(m[1, 2], tiling_pair(c(1, 5), 1.5, 1, c(0, 10)))
})

test_that("an empty train is NaN in its whole row and column, diagonal included", {
  trains <- list(c(1, 2), numeric(), c(3, 7), numeric())
  m <- tiling_arr_matrix(trains, 0.5, c(0, 10))
  upper <- upper.tri(m, diag = TRUE)
  empty <- (row(m) %in% c(2, 4) | col(m) %in% c(2, 4)) & upper
  expect_holds(all(is.nan(m[empty])))
  expect_false(any(is.nan(m[upper & !empty])))
  expect_same(m[lower.tri(m)], rep(untouched, 6))
})

test_that("the start index of an empty train is never used", {
  # Counts of 0 and below with start indices far outside the spike vector.
  res <- .C("tiling_arr", c(1, 2, 3), 3L, c(2L, -4L, 0L), c(0L, .Machine$integer.max, -5L),
            c(0, 10), 1, sentinel_matrix(3), PACKAGE = "Brivane", NAOK = TRUE)[[7]]
  m <- matrix(res, 3)
  expect_same(m[1, 1], 1)
  expect_holds(all(is.nan(c(m[1, 2:3], m[2, 2:3], m[3, 3]))))
  expect_same(m[lower.tri(m)], rep(untouched, 3))
})

test_that("a recording of zero length makes every written element NaN", {
  m <- tiling_arr_matrix(list(c(1, 5), 1.5, 3), 1, c(4, 4))
  expect_holds(all(is.nan(m[upper.tri(m, diag = TRUE)])))
  expect_same(m[lower.tri(m)], rep(untouched, 3))
})

test_that("no element is written without trains", {
  expect_same(tiling_arr_matrix(list(), 1, c(0, 10), result = c(5, 6), ncells = 0), c(5, 6))
  expect_same(tiling_arr_matrix(list(1), 1, c(0, 10), result = c(5, 6), ncells = -1),
              c(5, 6))
})

test_that("tiling_arr agrees with the documented steps on random recordings", {
  set.seed(20261224)
  for (k in 1:60) {
    n <- sample(1:6, 1)
    trains <- lapply(seq_len(n), function(i) random_train(sample(c(0.2, 1, 2), 1), 10, 1))
    if (k %% 4 == 0) trains <- lapply(trains, sample)
    if (k %% 5 == 0) trains[[sample(n, 1)]] <- numeric()
    dt <- sample(c(0, 0.1, 0.3, 1), 1)
    rec <- sample(list(c(0, 10), c(0.1, 9.9), c(-2, 10)), 1)[[1]]
    expected <- ref_tiling_arr(trains, dt, rec, sentinel_matrix(n))
    for (order in list(seq_len(n), rev(seq_len(n)), sample(n))) {
      expect_same(tiling_arr_matrix(trains, dt, rec, order = order), expected,
                  label = sprintf("random recording %d, order %s", k,
                                  paste(order, collapse = " ")))
    }
  }
})
# tiling_coefficient ----

direct_tm <- function(a, b, dt, rec_time) {
  .C("run_TM", length(a), length(b), as.double(dt), as.double(rec_time), result = untouched,
     as.double(a), as.double(b), PACKAGE = "Brivane", NAOK = TRUE)$result
}

test_that("tiling_coefficient returns the routine's coefficient", {
  expect_identical(tiling_coefficient(c(1, 5), 1.5, dt = 1, rec_time = c(0, 10)),
                   direct_tm(c(1, 5), 1.5, 1, c(0, 10)))
  set.seed(201)
  for (k in 1:20) {
    a <- random_train(2, 30)
    b <- random_train(2, 30)
    dt <- sample(c(0.05, 0.2, 1), 1)
    expect_identical(tiling_coefficient(a, b, dt, rec_time = c(0, 30)),
                     direct_tm(a, b, dt, c(0, 30)), label = sprintf("random pair %d", k))
    expect_identical(tiling_coefficient(b, a, dt, rec_time = c(0, 30)),
                     tiling_coefficient(a, b, dt, rec_time = c(0, 30)))
  }
})

test_that("a train without spikes gives NaN", {
  expect_identical(tiling_coefficient(numeric(), c(1, 2), dt = 0.1, rec_time = c(0, 5)), NaN)
  expect_identical(tiling_coefficient(c(1, 2), numeric(), dt = 0.1, rec_time = c(0, 5)), NaN)
})

test_that("the pair's recording defaults to its first and last spike", {
  a <- c(1, 4, 9)
  b <- c(2, 4.05, 7)
  expect_identical(tiling_coefficient(a, b, dt = 0.5),
                   direct_tm(a, b, 0.5, c(1, 9)))
  expect_warning(x <- tiling_coefficient(a, b, dt = 0.5, rec_time = c(1.5, 10)),
                 "1 spike outside `rec_time` (1.5 to 10) was left out: `train1` at 1.",
                 fixed = TRUE)
  expect_identical(x, direct_tm(c(4, 9), b, 0.5, c(1.5, 10)))
})

# tiling_matrix ----

test_that("tiling_matrix mirrors the routine's triangle and leaves the diagonal NA", {
  set.seed(202)
  trains <- stats::setNames(lapply(1:5, function(i) random_train(3, 20)), letters[1:5])
  trains$c <- numeric()
  f <- flatten_trains(trains)
  direct <- .C("tiling_arr", f$spikes, f$ncells, f$nspikes, f$first_index, c(0, 20), 0.1,
               result = sentinel_matrix(5), PACKAGE = "Brivane", NAOK = TRUE)$result
  m <- tiling_matrix(trains, dt = 0.1, rec_time = c(0, 20))
  upper <- upper.tri(m)
  expect_identical(m[upper], direct[upper])
  expect_identical(m, t(m))
  expect_identical(dimnames(m), list(letters[1:5], letters[1:5]))
  expect_identical(unname(diag(m)), rep(NA_real_, 5))
  expect_true(all(is.nan(m[3, -3])))
  for (i in 1:4) {
    expect_identical(m[i, i + 1], tiling_coefficient(trains[[i]], trains[[i + 1]], 0.1, c(0, 20)))
  }
})

test_that("tiling_matrix of the example recording finds its coupled pairs", {
  trains <- example_trains()
  m <- tiling_matrix(trains, dt = 0.005, rec_time = c(0, 600))
  diag(m) <- NA
  strongest <- names(sort(apply(m, 1, max, na.rm = TRUE), decreasing = TRUE))[1:6]
  expect_setequal(strongest, c("ch23", "ch24", "ch45", "ch55", "ch67", "ch76"))
})

test_that("no trains give an empty matrix", {
  expect_identical(dim(tiling_matrix(list(), dt = 1, rec_time = c(0, 1))), c(0L, 0L))
})

test_that("a recording large enough to be split gives the matrix of one call", {
  # More pairs than one native call may take under a budget of 10 ms, so it is split.
  old <- options(brivane.pairs_seconds = 0.01)
  on.exit(options(old), add = TRUE)
  set.seed(203)
  trains <- stats::setNames(lapply(1:160, function(i) random_train(30, 50)),
                            sprintf("cell%03d", 1:160))
  trains[[40]] <- numeric()
  expect_false(is.null(Brivane:::pair_split(lengths(trains), Brivane:::tiling_cost,
                                            1)$futures))
  f <- flatten_trains(trains)
  direct <- .C("tiling_arr", f$spikes, f$ncells, f$nspikes, f$first_index, c(0, 50), 0.02,
               result = matrix(NA_real_, 160, 160), PACKAGE = "Brivane", NAOK = TRUE)$result
  direct[lower.tri(direct)] <- t(direct)[lower.tri(direct)]
  diag(direct) <- NA
  dimnames(direct) <- list(names(trains), names(trains))
  expect_identical(as.matrix(tiling_matrix(trains, dt = 0.02, rec_time = c(0, 50))), direct)
  chosen <- c(150, 3, 40, 77)
  expect_identical(as.matrix(tiling_matrix(trains, dt = 0.02, rec_time = c(0, 50),
                                           selected = chosen)),
                   direct[chosen, chosen])
})
