# count_overlap ----

overlap_count <- function(spikes1, spikes2, dt, result = -99L,
                          n1 = length(spikes1), n2 = length(spikes2)) {
  .C("count_overlap", as.double(spikes1), as.integer(n1), as.double(spikes2),
     as.integer(n2), as.double(dt), as.integer(result),
     PACKAGE = "Brivane", NAOK = TRUE)[[6]]
}

# The scan as the routine documents it, written out in R: the search start s is the last
# position found below a window, and each scan ends at the first spike above its window.
# A comparison with NaN on either side is false, as in C.
scan_count <- function(spikes1, spikes2, dt) {
  count <- 0
  s <- 1L
  for (x in spikes1) {
    lower <- x - dt
    upper <- x + dt
    j <- s
    while (j <= length(spikes2)) {
      y <- spikes2[j]
      if (isTRUE(y > upper)) break
      if (isTRUE(y >= lower)) count <- count + 1 else s <- j
      j <- j + 1L
    }
  }
  count
}

test_that("count_overlap counts every pair within the closed window", {
  cases <- list(
    list("worked example", c(1, 2), c(1.5, 2.5), 0.5, 3L),
    list("both edges inclusive", 1, c(0, 2), 1, 2L),
    list("just outside both edges", 1, c(-2^-40, 2 + 2^-40), 1, 0L),
    list("count exceeds both spike counts", c(1, 1.1), c(1.05, 1.06, 1.07), 0.1, 6L),
    list("ties count with dt 0", c(1, 2, 2), c(2, 2, 3), 0, 4L),
    list("negative dt counts nothing", c(1, 2), c(1, 2), -0.5, 0L),
    list("NaN is never counted", c(1, 2), c(NaN, 2), 0.5, 1L),
    list("infinite times meet their own kind", c(-Inf, 1, Inf), c(-Inf, 1, Inf), 1, 3L)
  )
  for (case in cases) {
    expect_same(overlap_count(case[[2]], case[[3]], case[[4]]), case[[5]],
                label = case[[1]])
  }
})

test_that("count_overlap overwrites the result also when the count is 0", {
  expect_same(overlap_count(numeric(), c(1, 2), 1, result = 99L), 0L)
  expect_same(overlap_count(c(1, 2), numeric(), 1, result = 99L), 0L)
  expect_same(overlap_count(c(1, 2), c(10, 20), 1, result = 99L), 0L)
  expect_same(overlap_count(numeric(), numeric(), 1, result = 99L, n1 = -5, n2 = -1), 0L)
  expect_same(overlap_count(1, 1, 1, result = 99L, n1 = -2147483647), 0L)
})

test_that("count_overlap scans trains that are not ascending as documented", {
  # The scan for 1 ends at the 5 above its window, so the 1 behind it is never examined.
  expect_same(overlap_count(1, c(5, 1), 0.5), 0L)
  # The scan for 5 leaves the search start at the 4; the scan for 1 begins there, above
  # its window, and never sees the 1 below.
  expect_same(overlap_count(c(5, 1), c(1, 4, 5), 0.5), 1L)
  # The next scan begins at the spike where the search start was left, not behind it.
  expect_same(overlap_count(c(2, 2.1), c(0, 2.05), 0.1), 2L)
})

test_that("count_overlap agrees with the scan on random trains", {
  set.seed(20261222)
  for (k in 1:200) {
    a <- random_train(2, 10, digits = 1)
    b <- random_train(2, 10, digits = 1)
    if (k %% 2 == 0) {
      a <- sample(a)
      b <- sample(b)
    }
    if (k %% 5 == 0 && length(b) > 0) b[sample(length(b), 1)] <- NaN
    dt <- sample(c(0, 0.1, 0.3, 1), 1)
    expect_same(overlap_count(a, b, dt), as.integer(scan_count(a, b, dt)),
                label = sprintf("random case %d", k))
    if (k %% 2 == 1 && k %% 5 != 0) {
      brute <- sum(outer(b, a - dt, ">=") & outer(b, a + dt, "<="))
      expect_same(overlap_count(a, b, dt), as.integer(brute),
                  label = sprintf("pairs within windows, case %d", k))
    }
  }
})

# count_overlap_arr ----

index_arr <- function(trains, dt, duration, selected = NULL,
                      result = sentinel_matrix(length(trains)),
                      order = seq_along(trains), ncells = length(trains)) {
  f <- flatten_trains(trains, order)
  all_pairs <- is.null(selected)
  if (all_pairs) selected <- integer(length(trains))
  .C("count_overlap_arr", f$spikes, as.integer(ncells), f$nspikes, f$first_index,
     as.integer(selected), as.integer(all_pairs), as.double(duration), as.double(dt),
     as.double(result), PACKAGE = "Brivane", NAOK = TRUE)[[9]]
}

test_that("count_overlap_arr writes the index above the diagonal and nothing else", {
  m <- index_arr(list(c(1, 2), c(1.5, 2.5)), dt = 0.5, duration = 10)
  expect_same(m, c(untouched, untouched, 7.5, untouched))
})

test_that("pairs left out by the flags get NaN and are not counted", {
  m <- index_arr(list(c(1, 2), c(1.5, 2.5)), dt = 0.5, duration = 10, selected = c(1, 0))
  expect_holds(is.nan(m[3]))
  expect_same(m[-3], c(untouched, untouched, untouched))

  trains <- list(c(1, 2), c(1.5, 2.5), c(2, 3))
  m <- matrix(index_arr(trains, dt = 0.5, duration = 10, selected = c(1, 0, 1)), 3)
  expect_same(m[1, 3], 1 * 10 / 4)
  expect_holds(is.nan(m[1, 2]) && is.nan(m[2, 3]))
  expect_same(m[lower.tri(m, diag = TRUE)], rep(untouched, 6))
})

test_that("undefined quotients follow floating-point arithmetic", {
  # An empty train: 0 coincidences over 0 pairs.
  m <- matrix(index_arr(list(c(1, 2), numeric(), 3), dt = 0.5, duration = 10), 3)
  expect_holds(is.nan(m[1, 2]) && is.nan(m[2, 3]))
  expect_same(m[1, 3], 0)
  # dt 0 makes the scale infinite: +Inf with an exact coincidence, NaN without one.
  m <- matrix(index_arr(list(c(1, 2), c(2, 5), c(7, 8)), dt = 0, duration = 10), 3)
  expect_same(m[1, 2], Inf)
  expect_holds(is.nan(m[1, 3]) && is.nan(m[2, 3]))
})

test_that("no element is written with fewer than two trains", {
  expect_same(index_arr(list(c(1, 2)), dt = 1, duration = 10), untouched)
  expect_same(index_arr(list(), dt = 1, duration = 10, result = c(5, 6), ncells = 0),
              c(5, 6))
  expect_same(index_arr(list(c(1, 2)), dt = 1, duration = 10, ncells = -3), untouched)
})

test_that("trains are found through their start index wherever they lie", {
  set.seed(7)
  trains <- lapply(1:5, function(i) random_train(3, 10))
  trains[[3]] <- numeric()
  expected <- sentinel_matrix(5)
  for (i in 1:4) for (j in (i + 1):5) {
    c <- overlap_count(trains[[i]], trains[[j]], 0.2)
    expected[i, j] <- (c * (20 / (0.2 + 0.2))) / (length(trains[[i]]) * length(trains[[j]]))
  }
  for (order in list(1:5, c(5, 3, 1, 4, 2), 5:1)) {
    m <- matrix(index_arr(trains, dt = 0.2, duration = 20, order = order), 5)
    expect_same(m, expected, label = paste("order", paste(order, collapse = " ")))
  }
})

test_that("a count beyond the int range is NA on its own and exact in the index", {
  # 46341^2 pairs at one instant exceed the largest int.
  n <- 46341
  spikes <- rep(1, n)
  expect_same(overlap_count(spikes, spikes, 0), NA_integer_)
  m <- index_arr(list(spikes, spikes), dt = 0.5, duration = 3)
  expect_same(m[3], (n * n * 3) / (n * n))
  # 46340^2 pairs at 0 and 88047 at 10 make the largest int exactly; one more is beyond.
  a <- c(rep(0, 46340), 10)
  for (extra in c(0, 1)) {
    b <- c(rep(0, 46340), rep(10, 88047 + extra))
    count <- 46340^2 + 88047 + extra
    expect_same(overlap_count(a, b, 0.5), if (extra == 0) .Machine$integer.max else NA_integer_,
                label = sprintf("a count of %.0f", count))
    m <- index_arr(list(a, b), dt = 0.5, duration = 3)
    expect_same(m[3], (count * (3 / (0.5 + 0.5))) / (as.numeric(length(a)) * length(b)),
                label = sprintf("the index of a count of %.0f", count))
  }
})

# count_overlap on ascending trains ----
# Ascending trains are counted without visiting each coincidence; the count must be the
# scan's, bit for bit, and every other input must still get the scan's count.

# The number of pairs within the windows, bounds computed as the routine computes them; a
# comparison with NaN is false, as in C.
pairs_within <- function(spikes1, spikes2, dt) {
  lower <- spikes1 - dt
  upper <- spikes1 + dt
  within <- function(i) sum(spikes2 >= lower[i] & spikes2 <= upper[i], na.rm = TRUE)
  sum(vapply(seq_along(spikes1), within, numeric(1)))
}

# The same number for an ascending second train without NaN, in time n1 log n2: per window,
# the spikes up to its upper bound less those below its lower bound.
window_count <- function(spikes1, spikes2, dt) {
  sum(as.numeric(findInterval(spikes1 + dt, spikes2)) -
        findInterval(spikes1 - dt, spikes2, left.open = TRUE))
}

# An ascending train of spikes on a grid of quarters, so that ties and exact window edges
# are common; `n` spikes in (0, len).
quarter_train <- function(n, len) sort(round(stats::runif(n, 0, len) * 4) / 4)

test_that("ascending trains get the scan's count, window edges and ties included", {
  set.seed(61)
  for (k in 1:150) {
    len <- sample(c(5, 50, 400), 1)
    a <- quarter_train(sample(0:(4 * len), 1), len)
    b <- quarter_train(sample(0:(4 * len), 1), len)
    dt <- sample(c(0, 0.25, 0.5, 1.75, 6, 1e6), 1)
    expected <- window_count(a, b, dt)
    label <- sprintf("case %d: %d and %d spikes, dt %g", k, length(a), length(b), dt)
    expect_same(overlap_count(a, b, dt), as.integer(expected), label = label)
    expect_same(expected, as.numeric(pairs_within(a, b, dt)), label = label)
    # The scan in R takes a step per coincidence: only where they are few.
    if (expected < 1e4) expect_same(scan_count(a, b, dt), expected, label = label)
  }
})

test_that("long ascending trains get the scan's count", {
  set.seed(62)
  for (n in c(999, 2048, 3001)) {
    a <- quarter_train(n, n / 4)
    b <- quarter_train(n + 37, n / 4)
    for (dt in c(0, 0.25, 3)) {
      expect_same(overlap_count(a, b, dt), as.integer(window_count(a, b, dt)),
                  label = sprintf("%d spikes, dt %g", n, dt))
    }
  }
})

test_that("infinite times and infinite or undefined windows get the scan's count", {
  a <- c(-Inf, -Inf, 0, 0.5, 1, Inf)
  b <- c(-Inf, 0, 0.25, 1, Inf, Inf)
  cases <- list(
    list("infinite spikes, finite dt", a, b, 0.5),
    list("infinite dt: x - dt and x + dt are NaN at the infinite spikes", a, b, Inf),
    list("infinite dt, finite spikes", c(0, 1, 2), c(-1, 5), Inf),
    list("infinite dt, infinite spikes in the second train only", c(0, 1), b, Inf),
    list("NaN dt", c(0, 1, 2), c(0, 1, 2), NaN),
    list("only +Inf", c(Inf, Inf), c(Inf, Inf, Inf), 0),
    list("only -Inf", -Inf, c(-Inf, -Inf, 0), 0)
  )
  for (case in cases) {
    expect_same(overlap_count(case[[2]], case[[3]], case[[4]]),
                as.integer(scan_count(case[[2]], case[[3]], case[[4]])), label = case[[1]])
  }
  expect_same(overlap_count(a, b, 0.5), 10L)
  expect_same(overlap_count(c(0, 1, 2), c(-1, 5), Inf), 6L)
})

test_that("negative dt gets the scan's count, also where rounding closes the window", {
  # At 2^53, x - (-0.5) and x + (-0.5) both round to x itself, so the window holds x.
  big <- 2^53
  expect_same(overlap_count(big, c(big - 2, big, big, big + 2), -0.5), 2L)
  set.seed(63)
  for (k in 1:20) {
    a <- quarter_train(30, 10)
    b <- quarter_train(30, 10)
    dt <- sample(c(-0.25, -1, -1e-300), 1)
    expect_same(overlap_count(a, b, dt), as.integer(scan_count(a, b, dt)),
                label = sprintf("case %d, dt %g", k, dt))
  }
})

test_that("trains that stop ascending late still get the scan's count", {
  # Fixtures where the scan's count differs from the number of pairs within the windows,
  # so that a count taken as if the trains ascended shows.
  ascending1 <- as.numeric(1:10)
  ascending2 <- seq(0.5, 9.5, 1)
  cases <- list(
    list("second train drops at its last spike", ascending1, c(ascending2, 3)),
    list("first train drops at its last spike", c(ascending1, 2), ascending2),
    list("second train ends with NaN", ascending1, c(ascending2, NaN, 9.75)),
    list("first train ends with NaN", c(ascending1, NaN, 9), ascending2)
  )
  for (case in cases) {
    expected <- scan_count(case[[2]], case[[3]], 0.5)
    expect_same(overlap_count(case[[2]], case[[3]], 0.5), as.integer(expected),
                label = case[[1]])
    expect_false(identical(expected, as.numeric(pairs_within(case[[2]], case[[3]], 0.5))),
                 label = paste("fixture discriminates:", case[[1]]))
  }

  set.seed(64)
  for (k in 1:100) {
    a <- quarter_train(sample(50:2000, 1), 200)
    b <- quarter_train(sample(50:2000, 1), 200)
    # One spike near the end of one train is moved below its neighbours or made NaN.
    late <- function(v) {
      at <- length(v) - sample(0:3, 1)
      v[at] <- if (k %% 3 == 0) NaN else v[at] - sample(c(1, 20, 150), 1)
      v
    }
    if (k %% 2 == 0) a <- late(a) else b <- late(b)
    dt <- sample(c(0, 0.25, 2), 1)
    expect_same(overlap_count(a, b, dt), as.integer(scan_count(a, b, dt)),
                label = sprintf("case %d, dt %g", k, dt))
  }
})
# coincidence_count ----

direct_count <- function(a, b, dt) {
  .C("count_overlap", as.double(a), length(a), as.double(b), length(b), as.double(dt),
     result = 0L, PACKAGE = "Brivane")$result
}

test_that("coincidence_count returns the routine's count", {
  set.seed(101)
  for (k in 1:30) {
    a <- random_train(3, 10)
    b <- random_train(3, 10)
    dt <- sample(c(0.01, 0.1, 0.5), 1)
    expect_identical(coincidence_count(a, b, dt), as.double(direct_count(a, b, dt)),
                     label = sprintf("random pair %d", k))
  }
  expect_identical(coincidence_count(numeric(), c(1, 2), 1), 0)
  expect_identical(coincidence_count(1:3, c(1.5, 2.5), 0.5), 4)
})

test_that("a coincidence count beyond the integer range is exact", {
  # 46341^2 pairs at one instant: more than the routine's int can hold.
  n <- 46341
  spikes <- rep(1, n)
  expect_identical(direct_count(spikes, spikes, 0.5), NA_integer_)
  expect_identical(coincidence_count(spikes, spikes, 0.5), n * n)
})

test_that("a pair beyond the spike budget of a call is counted in calls within it", {
  set.seed(311)
  x1 <- random_train(20, 30)
  x2 <- random_train(20, 30)
  whole <- direct_count(x1, x2, 0.05)
  # The spikes each native call reads, recorded in `seen`.
  seen <- new.env()
  seen$sizes <- numeric()
  trace("native_count", bquote(assign("sizes", c(.(seen)$sizes, length(x1) + length(x2)),
                                      envir = .(seen))),
        print = FALSE, where = asNamespace("Brivane"))
  on.exit(untrace("native_count", where = asNamespace("Brivane")), add = TRUE)
  old <- options(brivane.lags_spikes = 64)
  on.exit(options(old), add = TRUE)
  expect_identical(coincidence_count(x1, x2, 0.05), as.double(whole))
  expect_gt(length(seen$sizes), 1)
  expect_true(all(seen$sizes <= 64))
  # Within the budget: one call on the whole pair.
  options(old)
  seen$sizes <- numeric()
  expect_identical(coincidence_count(x1, x2, 0.05), as.double(whole))
  expect_identical(seen$sizes, as.double(length(x1) + length(x2)))
})

# correlation_index ----

direct_index <- function(trains, rec_time, dt, selected = NULL) {
  f <- flatten_trains(trains)
  flags <- integer(f$ncells)
  if (!is.null(selected)) flags[selected] <- 1L
  m <- .C("count_overlap_arr", f$spikes, f$ncells, f$nspikes, f$first_index, flags,
          as.integer(is.null(selected)), rec_time[2] - rec_time[1], dt,
          result = matrix(untouched, f$ncells, f$ncells), PACKAGE = "Brivane", NAOK = TRUE)$result
  m
}

index_trains <- function() {
  set.seed(102)
  trains <- lapply(1:6, function(i) random_train(4, 20))
  trains[[4]] <- numeric()
  stats::setNames(trains, paste0("cell", 1:6))
}

test_that("correlation_index mirrors the routine's triangle into a symmetric matrix", {
  trains <- index_trains()
  m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20))
  direct <- direct_index(trains, c(0, 20), 0.1)
  upper <- upper.tri(m)
  expect_identical(m[upper], direct[upper])
  expect_identical(t(m)[upper], direct[upper])
  expect_identical(dimnames(m), list(names(trains), names(trains)))
  expect_true(all(is.na(diag(m))))
  # the empty train's pairs are 0/0
  expect_true(all(is.nan(m[4, -4])))
})

test_that("the index scales by the recording's duration wherever it starts", {
  trains <- lapply(index_trains(), function(x) x + 1000)
  m <- correlation_index(trains, dt = 0.1, rec_time = c(1000, 1020))
  direct <- direct_index(trains, c(1000, 1020), 0.1)
  expect_identical(m[upper.tri(m)], direct[upper.tri(m)])
})

test_that("selected cells give their own submatrix, in the order asked for", {
  trains <- index_trains()
  full <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20))
  direct <- direct_index(trains, c(0, 20), 0.1, selected = c(2, 5, 6))
  for (sel in list(c(6, 2, 5), c("cell6", "cell2", "cell5"))) {
    m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20), selected = sel)
    expect_identical(m, full[c(6, 2, 5), c(6, 2, 5)], label = paste(sel, collapse = " "))
  }
  m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20),
                         selected = c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE))
  expect_identical(m[upper.tri(m)], direct[c(2, 5, 6), c(2, 5, 6)][upper.tri(m)])
  expect_identical(dim(correlation_index(trains, 0.1, c(0, 20), selected = integer())), c(0L, 0L))
})

test_that("the recording runs from the first to the last spike unless given", {
  trains <- index_trains()
  span <- range(unlist(trains))
  expect_identical(correlation_index(trains, dt = 0.1),
                   correlation_index(trains, dt = 0.1, rec_time = span))
})

test_that("spikes outside the recording are left out with one warning", {
  trains <- list(a = c(-1, 1, 2, 3), b = c(1.05, 2.05, 12, 13))
  expect_warning(m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 10)),
                 "3 spikes outside `rec_time` (0 to 10) were left out", fixed = TRUE)
  expect_identical(m, correlation_index(list(a = c(1, 2, 3), b = c(1.05, 2.05)), dt = 0.1,
                                        rec_time = c(0, 10)))
  # Both ends belong to the recording, also in a train that is clipped.
  trains <- list(a = c(-1, 0, 1, 10, 11), b = c(0, 0.05, 10))
  expect_warning(m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 10)),
                 "2 spikes outside", fixed = TRUE)
  expect_identical(m, correlation_index(list(a = c(0, 1, 10), b = c(0, 0.05, 10)), dt = 0.1,
                                        rec_time = c(0, 10)))
})

test_that("fewer than two trains give an all-NA matrix of their size", {
  expect_identical(as.matrix(correlation_index(list(), dt = 1, rec_time = c(0, 1))),
                   matrix(NA_real_, 0, 0))
  expect_identical(as.matrix(correlation_index(list(a = 1:3), dt = 1)),
                   matrix(NA_real_, 1, 1, dimnames = list("a", "a")))
})

test_that("a recording large enough to be split gives the index of one call", {
  # More pairs than one native call may take under a budget of 10 ms, so it is split.
  old <- options(brivane.pairs_seconds = 0.01)
  on.exit(options(old), add = TRUE)
  set.seed(103)
  trains <- lapply(1:200, function(i) random_train(60, 50))
  trains[[9]] <- numeric()
  expect_false(is.null(Brivane:::pair_split(lengths(trains), Brivane:::index_cost,
                                            1)$futures))
  direct <- direct_index(trains, c(0, 50), 0.01)
  direct[lower.tri(direct)] <- t(direct)[lower.tri(direct)]
  diag(direct) <- NA
  expect_identical(as.matrix(correlation_index(trains, dt = 0.01, rec_time = c(0, 50))), direct)
  chosen <- c(120, 9, 4, 199)
  expect_identical(as.matrix(correlation_index(trains, dt = 0.01, rec_time = c(0, 50),
                                               selected = chosen)),
                   direct[chosen, chosen])
})
