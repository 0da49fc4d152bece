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

test_that("pairs the routine reports become one warning", {
  # Where a spike lies on the rounded window bound far from 0, its lag comes out a little
  # beyond max_lag, past the last bin edge by more than the edge tolerance.
  # Candidates lie 0.25 apart, so that each spike pairs only with its own partner.
  t1 <- 1e5 + (1:1000) / 4 + 1e-3
  t1 <- t1[((t1 + 0.1) - t1) - 0.1 > 1e-12][1:5]
  t2 <- t1 + 0.1
  expect_warning(h <- cross_correlation(t1, t2, max_lag = 0.1, nbins = 10),
                 "were not counted.*: 5. The native routine reported \\(the first 3\\):\n  bin2: number wrong")
  expect_identical(sum(h$counts), 0)
  expect_warning(cross_correlation(t1[1], t2[1], max_lag = 0.1, nbins = 10, signed = FALSE),
                 ": 1. The native routine reported:\n  bin number wrong 0.1000")
})

test_that("cross-correlation counts beyond the integer range are exact", {
  n <- 46341
  spikes <- rep(1, n)
  h <- cross_correlation(spikes, spikes, max_lag = 0.5, nbins = 2, signed = FALSE)
  expect_identical(h$counts, c(n * n, 0))
})

# autocorrelation ----

test_that("autocorrelation returns the routine's pooled histogram", {
  set.seed(402)
  trains <- lapply(1:5, function(i) random_train(10, 20))
  trains[[2]] <- numeric()
  f <- flatten_trains(trains)
  for (nbins in c(1, 10, 33)) {
    direct <- .C("arraywide_autocorr", f$spikes, f$nspikes, f$ncells, 0.5 / nbins,
                 as.integer(nbins - 1), result = integer(nbins), PACKAGE = "Brivane")$result
    h <- autocorrelation(trains, max_lag = 0.5, nbins = nbins)
    expect_identical(h$counts, as.double(direct), label = sprintf("%d bins", nbins))
    expect_identical(h$breaks, (0:nbins) * (0.5 / nbins))
  }
  h <- autocorrelation(list(c(0, 1, 2), c(0.5, 0.5)), max_lag = 3, nbins = 3)
  expect_identical(h$counts, c(1, 2, 1))
})

test_that("trains whose pairs could overflow a bin are counted in groups", {
  # Four trains of 40000 spikes: each could hold 8e8 pairs, so two fit in one call.
  trains <- lapply(1:4, function(i) seq(0, by = 0.01, length.out = 40000) + i / 1000)
  groups <- Brivane:::pair_groups(trains, lengths(trains), 0.05)
  expect_identical(groups, list(1:2, 3:4))
  f <- flatten_trains(trains)
  direct <- .C("arraywide_autocorr", f$spikes, f$nspikes, f$ncells, 0.01, 4L,
               result = integer(5), PACKAGE = "Brivane")$result
  expect_identical(autocorrelation(trains, max_lag = 0.05, nbins = 5)$counts,
                   as.double(direct))
  # A train too long for that bound is bounded by its pairs within the lag.
  long <- list(seq(0, by = 1, length.out = 70000), 1:10)
  expect_identical(Brivane:::pair_groups(long, lengths(long), 0.5), list(1:2))
})

# the histogram class ----

test_that("histograms print a summary and plot as bars", {
  h <- cross_correlation(c(1, 2, 3), c(1.05, 2.05, 2.9), max_lag = 0.2, nbins = 4)
  expect_output(print(h), "Cross-correlation: 4 bins from -0.2 to 0.2, 3 counts in all")
  expect_output(print(h), "largest bin: 0 to 0.1 (2 pairs of spikes)", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(h, main = "pair"))
  expect_equal(graphics::par("usr")[1:2], range(h$breaks) + c(-1, 1) * 0.04 * 0.4)
})
