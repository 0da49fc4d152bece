# Pairs of spikes within a lag, cut into rectangles of one train's spikes against the
# other's, each small enough for one short native call.

# lag_pieces ----

test_that("every pair within the lag lies in exactly one rectangle", {
  set.seed(501)
  for (k in 1:40) {
    # Grid times: ties and pairs exactly `lag` apart are common.
    x1 <- sort(round(stats::runif(sample(0:120, 1), 0, 30), 1))
    x2 <- sort(round(stats::runif(sample(0:120, 1), 0, 30), 1))
    if (k %% 5 == 0) x2 <- sort(c(x2, rep(15, 40)))  # many spikes in one window
    lag <- sample(c(0.1, 0.5, 2), 1)
    spikes <- sample(c(8, 20, 1000), 1)
    pairs <- sample(c(5, 30, Inf), 1)
    pieces <- Brivane:::lag_pieces(x1, x2, lag, spikes = spikes, pairs = pairs, count = TRUE)
    label <- sprintf("case %d", k)
    within <- outer(x1, x2, function(a, b) b >= a - lag & b <= a + lag)
    cover <- matrix(0L, length(x1), length(x2))
    for (r in seq_len(nrow(pieces))) {
      rows <- pieces[r, "from1"]:pieces[r, "to1"]
      cols <- pieces[r, "from2"]:pieces[r, "to2"]
      cover[rows, cols] <- cover[rows, cols] + 1L
      expect_identical(unname(pieces[r, "count"]), as.double(sum(within[rows, cols])),
                       label = label)
      single <- length(rows) == 1L
      expect_true(single || length(rows) + length(cols) <= spikes, label = label)
      expect_true(single || pieces[r, "count"] <= pairs, label = label)
    }
    expect_true(all(cover[within] == 1L), label = label)
  }
})

test_that("a count beyond the int range is split until each piece's count fits", {
  spikes <- rep(1, 46341)
  pieces <- Brivane:::lag_pieces(spikes, spikes, 0.5, pairs = .Machine$integer.max,
                                 count = TRUE)
  expect_gt(nrow(pieces), 1)
  expect_true(all(pieces[, "count"] <= .Machine$integer.max))
  expect_identical(sum(pieces[, "count"]), 46341^2)
})

# histograms in pieces ----

direct_histogram <- function(routine, x1, x2, lag, nbins) {
  lines <- utils::capture.output(
    counts <- .C(routine, x1, length(x1), x2, length(x2), lag, result = integer(nbins),
                 as.integer(nbins), PACKAGE = "Brivane")$result)
  list(counts = as.double(counts), lines = sort(lines))
}

test_that("histograms counted in pieces are those of one call, reported pairs included", {
  set.seed(502)
  for (k in 1:30) {
    # Far from 0, window bounds round, so that some pairs are reported instead of counted.
    offset <- sample(c(0, 1e5), 1)
    x1 <- offset + sort(round(stats::runif(sample(1:150, 1), 0, 20), 2))
    x2 <- offset + sort(round(stats::runif(sample(1:150, 1), 0, 20), 2))
    lag <- sample(c(0.1, 0.25, 1), 1)
    nbins <- sample(c(1, 4, 10), 1)
    for (routine in c("bin_overlap", "bin2_overlap")) {
      pieces <- Brivane:::lag_counts(routine, x1, x2, lag, nbins, spikes = 16, pairs = 20)
      pieces$lines <- sort(pieces$lines)
      expect_identical(pieces, direct_histogram(routine, x1, x2, lag, nbins),
                       label = sprintf("case %d, %s", k, routine))
    }
  }
})

test_that("pieces are counted before the call only where counts and window leave doubt", {
  set.seed(504)
  even <- cumsum(stats::rexp(2000))
  other <- cumsum(stats::rexp(2000))
  # Sparse by the estimate: one rectangle, both trains whole, nothing counted first.
  pieces <- Brivane:::lag_pieces(even, other, 0.05, spikes = 10^4, pairs = 10^4)
  expect_identical(unname(pieces[, c("from1", "to1", "from2", "to2")]), c(1, 2000, 1, 2000))
  expect_true(is.na(pieces[, "count"]))
  # Dense by the estimate: counted and cut to the budget, save rectangles whose spikes
  # cannot make that many pairs.
  pieces <- Brivane:::lag_pieces(even, other, 50, spikes = 10^4, pairs = 10^4)
  expect_gt(nrow(pieces), 1)
  most <- (pieces[, "to1"] - pieces[, "from1"] + 1) * (pieces[, "to2"] - pieces[, "from2"] + 1)
  expect_true(all(pieces[most > 10^4, "count"] <= 10^4))
  expect_true(all(!is.na(pieces[most > 10^4, "count"])))
  # Bursts the estimate takes for sparse firing still give the histogram of one call.
  burst <- sort(c(even, 1000 + stats::runif(300, 0, 0.05)))
  for (routine in c("bin_overlap", "bin2_overlap")) {
    h <- Brivane:::lag_counts(routine, burst, burst, 0.05, 5, spikes = 10^4, pairs = 10^3)
    h$lines <- sort(h$lines)
    expect_identical(h, direct_histogram(routine, burst, burst, 0.05, 5), label = routine)
  }
})

test_that("long trains are counted in calls of bounded size", {
  set.seed(503)
  x1 <- cumsum(stats::rexp(3e6))
  x2 <- cumsum(stats::rexp(3e6))
  pieces <- Brivane:::lag_pieces(x1, x2, 0.05)
  size <- (pieces[, "to1"] - pieces[, "from1"] + 1) + (pieces[, "to2"] - pieces[, "from2"] + 1)
  expect_gt(nrow(pieces), 1)
  expect_true(all(size <= Brivane:::budget("lags_spikes")))
  h <- cross_correlation(x1, x2, max_lag = 0.05, nbins = 10)
  expect_identical(h$counts, direct_histogram("bin2_overlap", x1, x2, 0.05, 10)$counts)
})
