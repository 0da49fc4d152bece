# Calls a difference-histogram routine; returns the histogram and the lines it printed.
# `result` defaults to nbins zeros followed by two elements that no call may touch.
run_histogram <- function(routine, spikes1, spikes2, dt, nbins, result = NULL,
                          n1 = length(spikes1), n2 = length(spikes2)) {
  if (is.null(result)) result <- then_untouched(integer(max(0L, nbins, na.rm = TRUE)))
  lines <- capture.output(
    out <- .C(routine, as.double(spikes1), as.integer(n1), as.double(spikes2),
              as.integer(n2), as.double(dt), as.integer(result), as.integer(nbins),
              PACKAGE = "Brivane", NAOK = TRUE)[[6]]
  )
  list(result = out, lines = lines)
}

# Both routines as they document themselves, written out in R in the same order of
# operations: the scan with its search start, the difference, the quotient, the index, the
# edge rule and the range test. Returns the histogram and the lines printed.
model_histogram <- function(signed, spikes1, spikes2, dt, nbins, result) {
  nb <- if (is.na(nbins)) int_na_value else as.double(nbins)
  w <- if (signed) (dt + dt) / nb else dt / nb
  lines <- character()
  s <- 1L
  for (t1 in spikes1) {
    lo <- t1 - dt
    hi <- t1 + dt
    j <- s
    while (j <= length(spikes2)) {
      t2 <- spikes2[j]
      if (c_gt(t2, hi)) break
      if (c_ge(t2, lo)) {
        if (signed) {
          diff <- t2 - t1
          k <- to_bin_index(floor((diff + dt) / w))
        } else {
          diff <- abs(t2 - t1)
          k <- to_bin_index(diff / w)
        }
        if (k == nb && nb != int_na_value && abs(diff - dt) < 1e-12) k <- nb - 1
        if (k < 0 || k >= nb) {
          lines <- c(lines, if (signed) {
            paste("bin2: number wrong", c_f(diff), c_d(k), c_f(w))
          } else {
            paste("bin number wrong", c_f(diff), c_d(k))
          })
        } else {
          result[k + 1] <- result[k + 1] + 1L
        }
      } else {
        s <- j
      }
      j <- j + 1L
    }
  }
  list(result = result, lines = lines)
}

routines <- c(abs = "bin_overlap", signed = "bin2_overlap")

# bin_overlap and bin2_overlap ----

test_that("each pair within the window counts in the bin of its difference", {
  # Around 1 with dt 0.5 and 4 bins: the absolute differences 0.5, 0.2, 0, 0, 0.3, 0.5
  # and the signed ones -0.5, -0.2, 0, 0, 0.3, 0.5; 1.6 lies outside the window.
  spikes2 <- c(0.5, 0.8, 1, 1, 1.3, 1.5, 1.6)
  expect_same(run_histogram("bin_overlap", 1, spikes2, 0.5, 4L)$result,
              bins_then_untouched(c(2, 1, 1, 2)))
  expect_same(run_histogram("bin2_overlap", 1, spikes2, 0.5, 4L)$result,
              bins_then_untouched(c(1, 1, 2, 2)))
  # Windows that overlap: 1 pairs with 0.75 and 1.125, 1.25 with 1.125 and 1.5, each once.
  expect_same(run_histogram("bin_overlap", c(1, 1.25), c(0.75, 1.125, 1.5), 0.25, 4L)$result,
              bins_then_untouched(c(0, 0, 2, 2)))
  expect_same(run_histogram("bin2_overlap", c(1, 1.25), c(0.75, 1.125, 1.5), 0.25, 4L)$result,
              bins_then_untouched(c(1, 1, 0, 2)))
})

test_that("the window edges are inside and the edge rule places them", {
  cases <- list(
    # label, routine, t2 for t1 = 1 with dt 0.5, nbins, expected bin (from 1)
    list("+dt in bin_overlap", "bin_overlap", 1.5, 4L, 4),
    list("-dt in bin_overlap", "bin_overlap", 0.5, 4L, 4),
    list("+dt in bin2_overlap", "bin2_overlap", 1.5, 4L, 4),
    list("-dt in bin2_overlap", "bin2_overlap", 0.5, 4L, 1),
    list("+dt with one bin", "bin_overlap", 1.5, 1L, 1),
    list("+dt with one bin, signed", "bin2_overlap", 1.5, 1L, 1)
  )
  for (case in cases) {
    expected <- integer(case[[4]])
    expected[case[[5]]] <- 1L
    got <- run_histogram(case[[2]], 1, case[[3]], 0.5, case[[4]])
    expect_same(got$result, bins_then_untouched(expected), label = case[[1]])
    expect_same(got$lines, character(), label = case[[1]])
  }
})

test_that("a lower bound rounded below -dt is the last bin, or bin -1 of the signed range", {
  # 2 - 0.1 rounds so that the computed s = 1.9 - 2 lies a little below -0.1.
  expect_holds((2 - 0.1) - 2 + 0.1 < 0)
  got <- run_histogram("bin_overlap", 2, 2 - 0.1, 0.1, 4L)
  expect_same(got$result, bins_then_untouched(c(0, 0, 0, 1)))
  expect_same(got$lines, character())
  got <- run_histogram("bin2_overlap", 2, 2 - 0.1, 0.1, 4L)
  expect_same(got$result, bins_then_untouched(c(0, 0, 0, 0)))
  expect_same(got$lines, "bin2: number wrong -0.100000 -1 0.050000")
})

test_that("bounds that round beyond the tolerance give index nbins, reported", {
  # At 123456.7 the bounds t1 -/+ 0.1 round about 6e-12 outward, beyond the tolerance.
  t1 <- 123456.7
  expect_holds((t1 + 0.1) - t1 - 0.1 > 1e-12)
  got <- run_histogram("bin_overlap", t1, c(t1 - 0.1, t1 + 0.1), 0.1, 4L)
  expect_same(got$result, bins_then_untouched(c(0, 0, 0, 0)))
  expect_same(got$lines, rep("bin number wrong 0.100000 4", 2))
  got <- run_histogram("bin2_overlap", t1, c(t1 - 0.1, t1 + 0.1), 0.1, 4L)
  expect_same(got$result, bins_then_untouched(c(0, 0, 0, 0)))
  expect_same(got$lines, c("bin2: number wrong -0.100000 -1 0.050000",
                           "bin2: number wrong 0.100000 4 0.050000"))
})

test_that("two spikes at the same time count in bin 0, or in the middle of the signed range", {
  expect_same(run_histogram("bin_overlap", 3, 3, 0.5, 4L)$result,
              bins_then_untouched(c(1, 0, 0, 0)))
  expect_same(run_histogram("bin2_overlap", 3, 3, 0.5, 4L)$result,
              bins_then_untouched(c(0, 0, 1, 0)))
  # With dt 0.9 and 14 bins, dt / w comes out just below 7: the pair is in bin 6.
  expect_holds(0.9 / ((0.9 + 0.9) / 14) < 7)
  expected <- integer(14)
  expected[7] <- 1L
  expect_same(run_histogram("bin2_overlap", 3, 3, 0.9, 14L)$result,
              bins_then_untouched(expected))
})

test_that("a quotient that is not a number is reported with -2147483648", {
  # dt 0: only pairs at the same time are within a window, and each has quotient 0/0.
  got <- run_histogram("bin_overlap", c(1, 2, 2), c(2, 2, 3), 0, 3L)
  expect_same(got$result, bins_then_untouched(c(0, 0, 0)))
  expect_same(got$lines, rep("bin number wrong 0.000000 -2147483648", 4))
  got <- run_histogram("bin2_overlap", c(1, 2, 2), c(2, 2, 3), 0, 3L)
  expect_same(got$result, bins_then_untouched(c(0, 0, 0)))
  expect_same(got$lines, rep("bin2: number wrong 0.000000 -2147483648 0.000000", 4))
  # Infinite spike times meet in a window, and their difference is not a number.
  got <- run_histogram("bin_overlap", Inf, Inf, 1, 2L)
  expect_same(got$result, bins_then_untouched(c(0, 0)))
  expect_same(got$lines, "bin number wrong nan -2147483648")
})

test_that("with nbins 0 or below every pair is reported and nothing is written", {
  # Pairs with differences 0, 0.2 and 0.5 = dt. With nbins 0 the width is infinite, every
  # quotient 0, and the pair at dt has its index taken from 0 to -1 by the edge rule.
  cases <- list(
    list(0L, c("bin number wrong 0.000000 0", "bin number wrong 0.200000 0",
               "bin number wrong 0.500000 -1"),
         c("bin2: number wrong 0.000000 0 inf", "bin2: number wrong 0.200000 0 inf",
           "bin2: number wrong 0.500000 -1 inf")),
    # A negative width: the edge rule still takes an index equal to nbins one lower.
    list(-2L, c("bin number wrong 0.000000 0", "bin number wrong 0.200000 0",
                "bin number wrong 0.500000 -3"),
         c("bin2: number wrong 0.000000 -1 -0.500000",
           "bin2: number wrong 0.200000 -2 -0.500000",
           "bin2: number wrong 0.500000 -3 -0.500000"))
  )
  for (case in cases) {
    for (signed in c(FALSE, TRUE)) {
      got <- run_histogram(routines[[signed + 1]], 1, c(1, 1.2, 1.5), 0.5, case[[1]],
                           result = rep(untouched_int, 2))
      label <- paste(routines[[signed + 1]], "with nbins", case[[1]])
      expect_same(got$result, rep(untouched_int, 2), label = label)
      expect_same(got$lines, case[[2 + signed]], label = label)
    }
  }
})

test_that("the edge tolerance is 1e-12, compared strictly", {
  # With nbins 0 the width is infinite and every index 0 = nbins, so the edge rule shows in
  # the printed index: -1 where it applies, 0 where it does not.
  dt <- 1.5e-12
  at_tolerance <- dt - 1e-12
  within <- dt - 0.9e-12
  expect_same(dt - at_tolerance, 1e-12)
  got <- run_histogram("bin_overlap", 0, c(at_tolerance, within), dt, 0L, result = untouched_int)
  expect_same(got$result, untouched_int)
  expect_same(got$lines, c("bin number wrong 0.000000 0", "bin number wrong 0.000000 -1"))
  got <- run_histogram("bin2_overlap", 0, c(at_tolerance, within), dt, 0L, result = untouched_int)
  expect_same(got$result, untouched_int)
  expect_same(got$lines, c("bin2: number wrong 0.000000 0 inf",
                           "bin2: number wrong 0.000000 -1 inf"))
})

test_that("nbins NA_integer_ reports its pairs with -2147483648 and writes nothing", {
  # The quotient is 0/0 (dt 0), or comes out at exactly -2^31 for a difference of dt: either
  # way the index equals nbins, and the edge rule must not step below it.
  got <- run_histogram("bin_overlap", c(1, 5), c(1, 6), 0, NA_integer_)
  expect_same(got$result, rep(untouched_int, 2))
  expect_same(got$lines, "bin number wrong 0.000000 -2147483648")
  got <- run_histogram("bin_overlap", c(1, 5), c(1, 6), 1, NA_integer_)
  expect_same(got$result, rep(untouched_int, 2))
  expect_same(got$lines, c("bin number wrong 0.000000 0",
                           "bin number wrong 1.000000 -2147483648"))
  got <- run_histogram("bin2_overlap", 1, 1, 0, NA_integer_)
  expect_same(got$result, rep(untouched_int, 2))
  expect_same(got$lines, "bin2: number wrong 0.000000 -2147483648 -0.000000")
  got <- run_histogram("bin2_overlap", 5, 6, 1, NA_integer_)
  expect_same(got$result, rep(untouched_int, 2))
  expect_same(got$lines, "bin2: number wrong 1.000000 -2147483648 -0.000000")
})

test_that("empty trains and negative counts change nothing and print nothing", {
  for (routine in routines) {
    for (counts in list(c(0, 2), c(2, 0), c(-1, 2), c(2, -2147483647), c(NA, 2))) {
      got <- run_histogram(routine, c(1, 2), c(1, 2), 0.5, 2L, result = c(4L, 5L, untouched_int),
                           n1 = counts[1], n2 = counts[2])
      label <- paste(routine, "with counts", paste(counts, collapse = " "))
      expect_same(got$result, c(4L, 5L, untouched_int), label = label)
      expect_same(got$lines, character(), label = label)
    }
  }
})

test_that("counts add to what the histogram holds, and calling twice doubles them", {
  for (routine in routines) {
    once <- run_histogram(routine, c(1, 2, 3), c(1.1, 2, 2.4, 3.3), 0.5, 5L)$result
    twice <- run_histogram(routine, c(1, 2, 3), c(1.1, 2, 2.4, 3.3), 0.5, 5L,
                           result = once)$result
    expect_same(twice[1:5], 2L * once[1:5], label = routine)
    expect_same(twice[6:7], rep(untouched_int, 2), label = routine)
    expect_same(sum(once[1:5]), 4L, label = routine)
  }
})

test_that("a count past the int range becomes NA and stays NA", {
  for (routine in routines) {
    start <- c(.Machine$integer.max - 1L, NA_integer_)
    got <- run_histogram(routine, 1, 1, 0.5, 1L, result = start[1])$result
    expect_same(got, .Machine$integer.max, label = routine)
    got <- run_histogram(routine, c(1, 1, 1), 1, 0.5, 1L, result = start[1])$result
    expect_same(got, NA_integer_, label = routine)
    got <- run_histogram(routine, 1, 1, 0.5, 1L, result = start[2])$result
    expect_same(got, NA_integer_, label = routine)
  }
})

test_that("a second train out of order is scanned only up to the first spike above a window", {
  for (routine in routines) {
    got <- run_histogram(routine, 1, c(5, 1), 0.5, 2L)
    expect_same(got$result, bins_then_untouched(c(0, 0)), label = routine)
    expect_same(got$lines, character(), label = routine)
  }
})

test_that("both routines agree with their documented steps on random trains", {
  set.seed(4)
  for (case in 1:300) {
    offset <- sample(c(0, 0, 0, 123456.7, 1e9 + 0.3), 1)
    a <- offset + random_train(1, 8, digits = 1)
    b <- offset + random_train(1, 8, digits = 1)
    if (case %% 3 == 0) b <- sample(b)
    if (case %% 4 == 0) a <- sample(a)
    if (case %% 7 == 0 && length(b) > 0) b[sample(length(b), 1)] <- NaN
    if (case %% 11 == 0 && length(a) > 0) a[sample(length(a), 1)] <- NaN
    dt <- sample(c(0, 0.1, 0.2, 0.3, 0.5, 1, 2.5), 1)
    nbins <- sample(c(1L, 2L, 3L, 4L, 5L, 10L, 14L, 0L, -3L, NA), 1)
    start <- sample(0:3, max(0L, nbins, na.rm = TRUE), replace = TRUE)
    for (signed in c(FALSE, TRUE)) {
      got <- run_histogram(routines[[signed + 1]], a, b, dt, nbins,
                           result = then_untouched(start))
      want <- model_histogram(signed, a, b, dt, nbins, then_untouched(start))
      label <- sprintf("case %d, %s", case, routines[[signed + 1]])
      expect_same(got$result, want$result, label = label)
      expect_same(got$lines, want$lines, label = label)
    }
  }
})

# cross_correlation ----

direct_cch <- function(routine, a, b, dt, nbins) {
  .C(routine, as.double(a), length(a), as.double(b), length(b), as.double(dt),
     result = integer(nbins), as.integer(nbins), PACKAGE = "Brivane", NAOK = TRUE)$result
}

test_that("cross_correlation returns the routines' histograms with their bin edges", {
  set.seed(401)
  for (k in 1:15) {
    a <- random_train(5, 20)
    b <- random_train(5, 20)
    nbins <- sample(c(1, 7, 40), 1)
    signed <- cross_correlation(a, b, max_lag = 0.5, nbins = nbins)
    absolute <- cross_correlation(a, b, max_lag = 0.5, nbins = nbins, signed = FALSE)
    expect_identical(signed$counts, as.double(direct_cch("bin2_overlap", a, b, 0.5, nbins)))
    expect_identical(absolute$counts, as.double(direct_cch("bin_overlap", a, b, 0.5, nbins)))
    # no pair lies at a lag that rounds off the window here, so every pair is counted
    expect_identical(sum(signed$counts), coincidence_count(a, b, 0.5))
  }
  h <- cross_correlation(0, c(-1, -0.5, 0, 0.25, 1), max_lag = 1, nbins = 4)
  expect_s3_class(h, "brivane_histogram")
  expect_identical(h$breaks, c(-1, -0.5, 0, 0.5, 1))
  expect_identical(h$counts, c(1, 1, 2, 1))
  h <- cross_correlation(0, c(-1, -0.5, 0, 0.25, 1), max_lag = 1, nbins = 4, signed = FALSE)
  expect_identical(h$breaks, c(0, 0.25, 0.5, 0.75, 1))
  expect_identical(h$counts, c(1, 1, 1, 2))
})

test_that("pairs the routine reports at a window edge are counted in the edge bin", {
  # Where a spike lies on the rounded window bound far from 0, its lag comes out a little
  # beyond max_lag, past the last bin edge by more than the edge tolerance: the routine
  # reports the pair instead of counting it, and it belongs to the last bin.
  # Candidates lie 0.25 apart, so that each spike pairs only with its own partner.
  t1 <- 1e5 + (1:1000) / 4 + 1e-3
  t1 <- t1[((t1 + 0.1) - t1) - 0.1 > 1e-12][1:5]
  t2 <- t1 + 0.1
  direct <- utils::capture.output(invisible(
    .C("bin2_overlap", t1, 5L, t2, 5L, 0.1, result = integer(10), 10L, PACKAGE = "Brivane")))
  expect_match(direct, "^bin2: number wrong \\S+ 10 ")
  for (signed in c(TRUE, FALSE)) {
    expect_silent(h <- cross_correlation(t1, t2, max_lag = 0.1, nbins = 10, signed = signed))
    expect_identical(h$counts, c(rep(0, 9), 5))
    expect_identical(sum(h$counts), coincidence_count(t1, t2, dt = 0.1))
  }
  # A pair exactly max_lag before: the lower edge, reported with the index -1.
  expect_silent(h <- cross_correlation(10.3, 10.25, max_lag = 0.05, nbins = 10))
  expect_identical(h$counts, c(1, rep(0, 9)))
})

test_that("the counts add up to the coincidence count whichever train comes first", {
  trains <- example_trains()
  a <- trains[["ch23"]]
  b <- trains[["ch24"]]
  ab <- cross_correlation(a, b, max_lag = 0.05, nbins = 20)
  ba <- cross_correlation(b, a, max_lag = 0.05, nbins = 20)
  expect_identical(sum(ab$counts), coincidence_count(a, b, dt = 0.05))
  expect_identical(sum(ab$counts), sum(ba$counts))
})

test_that("pairs beyond the budgets of a call give the histogram of one call", {
  set.seed(312)
  x1 <- 1e5 + random_train(20, 30)
  x2 <- 1e5 + random_train(20, 30)
  # Far from 0 some pairs at the window edges are reported rather than counted.
  whole <- lapply(c(TRUE, FALSE), function(signed) {
    cross_correlation(x1, x2, max_lag = 0.1, nbins = 8, signed = signed)$counts
  })
  expect_identical(sum(whole[[1L]]), coincidence_count(x1, x2, 0.1))
  for (budgets in list(list(brivane.lags_spikes = 64), list(brivane.lags_pairs = 50))) {
    old <- options(budgets)
    for (signed in c(TRUE, FALSE)) {
      h <- cross_correlation(x1, x2, max_lag = 0.1, nbins = 8, signed = signed)
      expect_identical(h$counts, whole[[2L - signed]], label = paste(names(budgets), signed))
    }
    options(old)
  }
})

test_that("cross-correlation counts beyond the integer range are exact", {
  n <- 46341
  spikes <- rep(1, n)
  h <- cross_correlation(spikes, spikes, max_lag = 0.5, nbins = 2, signed = FALSE)
  expect_identical(h$counts, c(n * n, 0))
  # The same pairs in a long recording look sparse by their counts and span, so no count
  # precedes the call; its bin passes the int range, and the pairs are counted again in
  # pieces cut by count.
  spikes <- c(spikes, 1e6)
  expect_true(is.na(Brivane:::lag_pieces(spikes, spikes, 0.5)[, "count"]))
  h <- cross_correlation(spikes, spikes, max_lag = 0.5, nbins = 2, signed = FALSE)
  expect_identical(h$counts, c(n * n + 1, 0))
})

# autocorrelation ----

