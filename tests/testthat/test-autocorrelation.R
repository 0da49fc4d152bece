# Calls arraywide_autocorr on a spike vector and count vector. `result` defaults to
# max_bin + 1 zeros followed by two elements that no call may touch.
autocorr <- function(spikes, nspikes, binwidth, max_bin, result = NULL,
                     ncells = length(nspikes)) {
  if (is.null(result)) result <- then_untouched(integer(max(0L, max_bin + 1L, na.rm = TRUE)))
  .C("arraywide_autocorr", as.double(spikes), as.integer(nspikes), as.integer(ncells),
     as.double(binwidth), as.integer(max_bin), as.integer(result),
     PACKAGE = "Brivane", NAOK = TRUE)[[6]]
}

autocorr_trains <- function(trains, binwidth, max_bin, ...) {
  f <- flatten_trains(trains)
  autocorr(f$spikes, f$nspikes, binwidth, max_bin, ...)
}

# The routine as it documents itself, written out in R in the same order of operations:
# trains found by the running sum of the counts (a negative count takes no spike), every
# later spike of the train paired with each reference spike, the interval over binwidth
# truncated; a quotient that is not a number or truncates below 0 is passed over, and one
# beyond max_bin ends the reference spike's scan.
model_autocorr <- function(spikes, nspikes, binwidth, max_bin, result) {
  p <- 0
  for (n in nspikes) {
    e <- p + max(n, 0)
    i <- p
    while (i < e - 1) {
      t <- spikes[i + 1]
      for (k in (i + 1):(e - 1)) {
        q <- (spikes[k + 1] - t) / binwidth
        if (is.na(q)) next
        b <- trunc(q)
        if (b > max_bin) break
        if (b < 0) next
        result[b + 1] <- result[b + 1] + 1L
      }
      i <- i + 1
    }
    p <- e
  }
  result
}

# arraywide_autocorr ----

test_that("intervals to every later spike of a train count in their bins", {
  # Times 0, 1, 2: intervals 1, 2 and 1.
  expect_same(autocorr_trains(list(c(0, 1, 2)), 1, 5L),
              bins_then_untouched(c(0, 2, 1, 0, 0, 0)))
  # Two spikes at the same time have interval 0; the quotient exactly max_bin counts.
  expect_same(autocorr_trains(list(c(1, 1, 3)), 0.5, 4L),
              bins_then_untouched(c(1, 0, 0, 0, 2)))
})

test_that("trains are never paired with one another", {
  # The last spike of a train sits next to the first of the next train in the spike vector.
  trains <- list(c(0, 1), 1.5, numeric(), c(2, 2.25), 9)
  expect_same(autocorr_trains(trains, 1, 3L), bins_then_untouched(c(1, 1, 0, 0)))
})

test_that("a negative count takes no spike and the next train begins where it would have", {
  # The spike vector holds 0 1 | 5 5.5; the count -3 lies between the two trains.
  expect_same(autocorr(c(0, 1, 5, 5.5), c(2L, -3L, 2L), 1, 2L),
              bins_then_untouched(c(1, 1, 0)))
  expect_same(autocorr(c(0, 1), c(-2147483647L, 2L), 1, 2L),
              bins_then_untouched(c(0, 1, 0)))
})

test_that("the first interval beyond max_bin ends the scan of its reference spike", {
  cases <- list(
    # label, train, binwidth, max_bin, expected counts
    list("max_bin 0 counts quotients below 1", c(0, 0.5, 1.5, 1.7), 1, 0L, 2),
    list("an interval of max_bin + 1 is beyond", c(0, 2, 4), 1, 1L, c(0, 0)),
    list("later spikes are not examined", c(0, 2, 0.5), 1, 0L, 0),
    list("zero binwidth: an infinite quotient ends", c(1, 2, 2), 0, 3L, c(0, 0, 0, 0)),
    list("a tiny binwidth passes the int range", c(0, 1, 2), 1e-300, 3L, c(0, 0, 0, 0)),
    list("an infinite spike ends", c(0, Inf, 0.5), 1, 2L, c(0, 0, 0))
  )
  for (case in cases) {
    expect_same(autocorr_trains(list(case[[2]]), case[[3]], case[[4]]),
                bins_then_untouched(case[[5]]), label = case[[1]])
  }
})

test_that("quotients with no element are passed over and the scan goes on", {
  cases <- list(
    # label, train, binwidth, max_bin, expected counts
    # From 0: -0.5 truncates to bin 0, -1.5 to -1 (passed over), 0.5 to bin 0; from -0.5:
    # -1 is passed over, 1 counts in bin 1; from -1.5 the interval 2 ends the scan.
    list("a train out of order", c(0, -0.5, -1.5, 0.5), 1, 1L, c(2, 1)),
    list("a NaN spike", c(0, NaN, 1), 1, 1L, c(0, 1)),
    list("NA spike", c(0, NA, 1), 1, 1L, c(0, 1)),
    # Ties give 0 / 0; the positive interval 1 / 0 ends the scan.
    list("ties with zero binwidth", c(1, 1, 2, 3), 0, 1L, c(0, 0)),
    # A negative binwidth turns positive intervals below 0; ties give -0, bin 0.
    list("negative binwidth", c(1, 1, 2, 3), -1, 1L, c(1, 0))
  )
  for (case in cases) {
    expect_same(autocorr_trains(list(case[[2]]), case[[3]], case[[4]]),
                bins_then_untouched(case[[5]]), label = case[[1]])
  }
})

test_that("nothing is written without a train or with max_bin below 0", {
  trains <- list(c(0, 0, 1, 2))
  for (max_bin in list(-1L, -5L, NA_integer_)) {
    expect_same(autocorr_trains(trains, 1, max_bin, result = rep(untouched_int, 2)),
                rep(untouched_int, 2), label = paste("max_bin", max_bin))
  }
  expect_same(autocorr_trains(trains, 1, 2L, ncells = 0L), bins_then_untouched(c(0, 0, 0)))
  expect_same(autocorr_trains(trains, 1, 2L, ncells = -1L), bins_then_untouched(c(0, 0, 0)))
  expect_same(autocorr(numeric(), integer(), 1, 2L), bins_then_untouched(c(0, 0, 0)))
})

test_that("counts add to what the histogram holds, and calling twice doubles them", {
  trains <- list(c(0, 0.3, 0.4, 1.1), c(2, 2.5))
  once <- autocorr_trains(trains, 0.25, 3L)
  expect_same(once, bins_then_untouched(c(1, 2, 2, 1)))
  expect_same(autocorr_trains(trains, 0.25, 3L, result = once),
              bins_then_untouched(c(2, 4, 4, 2)))
  # A count reaches the largest int; past it, it becomes NA and stays NA.
  expect_same(autocorr_trains(list(c(0, 0)), 1, 0L, result = .Machine$integer.max - 1L),
              .Machine$integer.max)
  expect_same(autocorr_trains(list(c(0, 0, 0)), 1, 1L,
                              result = c(.Machine$integer.max - 1L, NA_integer_)),
              c(NA_integer_, NA_integer_))
})

test_that("arraywide_autocorr agrees with its documented steps on random trains", {
  set.seed(32)
  for (case in 1:300) {
    trains <- lapply(seq_len(sample(0:5, 1)), function(i) random_train(1.5, 6, digits = 1))
    if (case %% 3 == 0) trains <- lapply(trains, sample)
    if (case %% 5 == 0 && length(trains) > 0) {
      i <- sample(length(trains), 1)
      if (length(trains[[i]]) > 0) trains[[i]][sample(length(trains[[i]]), 1)] <- NaN
    }
    f <- flatten_trains(trains)
    nspikes <- f$nspikes
    if (case %% 4 == 0) {
      # A train with a negative count, which takes no spike, placed among the others.
      at <- sample(0:length(nspikes), 1)
      nspikes <- append(nspikes, -sample(1:3, 1), after = at)
    }
    binwidth <- sample(c(0.1, 0.25, 0.3, 0.5, 1, 0, -0.5, 1e-300), 1)
    max_bin <- sample(c(-1L, 0L, 1L, 3L, 5L, 12L, 40L), 1)
    start <- then_untouched(sample(0:3, max(0L, max_bin + 1L), replace = TRUE))
    expect_same(autocorr(f$spikes, nspikes, binwidth, max_bin, result = start),
                model_autocorr(f$spikes, nspikes, binwidth, max_bin, start),
                label = sprintf("random case %d", case))
  }
})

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

direct_autocorr <- function(trains, width, nbins) {
  f <- flatten_trains(trains)
  as.double(.C("arraywide_autocorr", f$spikes, f$nspikes, f$ncells, width,
               as.integer(nbins - 1), result = integer(nbins), PACKAGE = "Brivane")$result)
}

# The pairs the routine counts over a run's spikes, as one train.
native_pairs <- function(x, width, nbins) sum(direct_autocorr(list(x), width, nbins))

test_that("each run's pairs are those the routine counts, and calls stay within the int range", {
  set.seed(404)
  for (k in 1:20) {
    x <- sort(c(round(stats::runif(sample(50:300, 1), 0, 20), 1),
                rep(stats::runif(1, 0, 20), sample(0:80, 1))))
    width <- sample(c(0.05, 0.1, 0.3), 1)
    nbins <- sample(c(1, 4, 10), 1)
    longest <- sample(c(4000, 1e4, 2^31 - 1), 1)
    layout <- Brivane:::new_layout(list(x))
    runs <- Brivane:::interval_runs(layout, width, nbins, spikes = 60, pairs = 200,
                                    longest = longest, widen = 2)
    counted <- vapply(seq_len(nrow(runs)), function(r) {
      native_pairs(x[runs$from[r]:runs$to[r]], width, nbins)
    }, numeric(1))
    # a train cut into blocks has the exact pairs of each run; one taken whole, a bound
    if (nrow(runs) > 1L) {
      expect_identical(counted, runs$pairs, label = sprintf("case %d", k))
    } else {
      expect_true(counted <= runs$pairs, label = sprintf("case %d", k))
    }
    expect_true(all(runs$pairs <= longest), label = sprintf("case %d within longest", k))
    expect_identical(Brivane:::interval_counts(layout, width, nbins, spikes = 60, pairs = 200,
                                               longest = longest, widen = 2),
                     direct_autocorr(list(x), width, nbins), label = sprintf("case %d", k))
  }
  # Three trains of 40 equal times hold 780 pairs each: never two in one call of 1000.
  same <- rep(list(rep(2, 40)), 3)
  calls <- Brivane:::run_calls(Brivane:::interval_runs(Brivane:::new_layout(same), 0.1, 5,
                                                       pairs = 1000, longest = 1000),
                               pairs = 1000)
  expect_identical(lapply(calls, `[[`, "train"), list(1, 2, 3))
  # A long sparse train needs no cut: its pairs fit one call.
  long <- list(seq(0, by = 1, length.out = 70000), 1:10)
  expect_identical(nrow(Brivane:::interval_runs(Brivane:::new_layout(long), 0.1, 5)), 2L)
  expect_identical(autocorrelation(long, max_lag = 0.5, nbins = 5)$counts,
                   direct_autocorr(long, 0.1, 5))
})

test_that("the quick bound on a train's pairs is never below the pairs counted", {
  # Grid times put many intervals at exactly the largest lag; far from 0 the sums round.
  set.seed(406)
  for (k in 1:40) {
    offset <- sample(c(0, -50, 1e6, 3e9), 1)
    x <- offset + sort(round(stats::runif(sample(2:3000, 1), 0, 30), sample(1:3, 1)))
    width <- sample(c(0.1, 0.05, 1 / 3, 0.3), 1)
    nbins <- sample(c(1, 3, 7, 10), 1)
    bound <- Brivane:::window_bound(list(x), width * nbins)
    counted <- native_pairs(x, width, nbins)
    expect_true(bound >= counted && bound <= counted + 32 * length(x),
                label = sprintf("case %d: bound %s, counted %s", k, bound, counted))
  }
})

test_that("a dense train is counted in calls over blocks of spikes, not a call per spike", {
  # 6000 spikes at 500 Hz and a largest lag of 4 s: each spike has about 2000 partners.
  set.seed(405)
  x <- sort(stats::runif(6000, 0, 12))
  layout <- Brivane:::new_layout(list(x))
  runs <- Brivane:::interval_runs(layout, 0.04, 100, pairs = 1e5, widen = 2)
  expect_true(nrow(runs) > 1L && nrow(runs) < 30L, label = sprintf("%d runs", nrow(runs)))
  expect_identical(Brivane:::interval_counts(layout, 0.04, 100, pairs = 1e5, widen = 2),
                   direct_autocorr(list(x), 0.04, 100))
  # Equal times: every pair in the first bin, counted once; 5 to 6 is the largest lag,
  # which no bin holds.
  equal <- list(rep(1, 3000), c(0, rep(5, 2000), 6))
  expect_identical(autocorrelation(equal, max_lag = 1, nbins = 4)$counts,
                   c(3000 * 2999 / 2 + 2000 * 1999 / 2, 0, 0, 0))
})

test_that("runs of long trains, added and subtracted, count every interval once", {
  # Grid times make ties and intervals of exactly the largest lag common; the bursts make
  # the pairs within the lag uneven along the trains.
  set.seed(403)
  for (k in 1:25) {
    trains <- lapply(1:sample(1:4, 1), function(i) {
      x <- sort(round(stats::runif(sample(0:400, 1), 0, 50), 1))
      burst <- stats::runif(1, 0, 50)
      sort(c(x, round(burst + stats::runif(sample(0:60, 1), 0, 0.5), 2)))
    })
    max_lag <- sample(c(0.3, 0.5, 1), 1)
    nbins <- sample(c(1, 3, 10), 1)
    width <- max_lag / nbins
    for (widen in c(1, 16)) {
      counts <- Brivane:::interval_counts(Brivane:::new_layout(trains), width, nbins,
                                          spikes = 40, pairs = 60, widen = widen)
      expect_identical(counts, direct_autocorr(trains, width, nbins),
                       label = sprintf("case %d, widening %d", k, widen))
    }
  }
})

test_that("a lag window holding too many spikes for the int range is refused", {
  dense <- list(seq(0, 1, by = 0.001))
  expect_error(Brivane:::interval_counts(Brivane:::new_layout(dense), 0.1, 5, pairs = 10,
                                         longest = 100),
               "Train 1 holds 499 spikes within `max_lag` after its spike 1: the counts")
})

# the histogram class ----

