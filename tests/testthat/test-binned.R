# Calls frate or ns_count_activity; returns the output vector and the lines printed. The
# output's type is the caller's: double for frate, integer for ns_count_activity.
run_binned <- function(routine, spikes, nspikes, start, binwidth, nbins, result,
                       ncells = length(nspikes), unread = 0) {
  lines <- capture.output(
    out <- .C(routine, as.double(spikes), as.integer(nspikes), as.integer(ncells),
              as.double(start), as.double(unread), as.double(binwidth), as.integer(nbins),
              result, PACKAGE = "Brivane", NAOK = TRUE)[[8]]
  )
  list(result = out, lines = lines)
}

# Both routines as they document themselves, written out in R in the same order of
# operations: trains found by the running sum of the counts (a negative count takes no
# spike), the bin index of (t - start) / binwidth truncated, the range test; frate adds 1
# in the train's column, ns_count_activity adds 1 unless the train's last counted bin is
# the same, and reports the spikes out of range.
model_binned <- function(activity, spikes, nspikes, start, binwidth, nbins, result) {
  nb <- if (is.na(nbins)) int_na_value else as.double(nbins)
  lines <- character()
  p <- 0
  for (c in seq_along(nspikes) - 1) {
    n <- max(nspikes[c + 1], 0)
    last <- -1
    for (m in seq_len(n)) {
      t <- spikes[p + m]
      b <- to_bin_index((t - start) / binwidth)
      in_range <- b >= 0 && b < nb
      if (!activity) {
        if (in_range) result[c * nb + b + 1] <- result[c * nb + b + 1] + 1
      } else if (!in_range) {
        lines <- c(lines, paste("bin number wrong", c_f(t), c_d(b)))
      } else if (b != last) {
        result[b + 1] <- result[b + 1] + 1L
        last <- b
      }
    }
    p <- p + n
  }
  list(result = result, lines = lines)
}

# frate and ns_count_activity ----

test_that("a spike falls into the bin that its truncated quotient names", {
  # Four bins of width 0.5 from 10; NA marks a spike out of range, with the index printed.
  cases <- list(
    list("at start", 10, 0), list("at the start of bin 1", 10.5, 1),
    list("inside bin 2", 11.25, 2), list("at the start of the last bin", 11.5, 3),
    list("just before the end", 11.999, 3),
    list("at start + nbins * binwidth", 12, NA, "12.000000 4"),
    list("half a bin before start", 9.75, 0),
    list("less than a bin before start", 9.6, 0),
    list("a whole bin before start", 9.5, NA, "9.500000 -1"),
    list("far before start", 5, NA, "5.000000 -10"),
    list("NaN", NaN, NA, "nan -2147483648"),
    list("infinite", Inf, NA, "inf -2147483648"),
    list("beyond the int range", 1e12, NA, "1000000000000.000000 -2147483648"),
    # Quotients of 2^31 - 0.5 and -2^31 + 0.5 truncate to the ends of the int range; 2^31
    # itself does not fit.
    list("quotient just below 2^31", 1073741833.75, NA, "1073741833.750000 2147483647"),
    list("quotient of 2^31", 1073741834, NA, "1073741834.000000 -2147483648"),
    list("quotient just above -2^31", -1073741813.75, NA, "-1073741813.750000 -2147483647")
  )
  for (case in cases) {
    counts <- numeric(4)
    if (!is.na(case[[3]])) counts[case[[3]] + 1] <- 1
    got <- run_binned("frate", case[[2]], 1L, 10, 0.5, 4L, then_untouched(numeric(4)))
    expect_same(got$result, then_untouched(counts), label = paste("frate:", case[[1]]))
    expect_same(got$lines, character(), label = paste("frate:", case[[1]]))
    got <- run_binned("ns_count_activity", case[[2]], 1L, 10, 0.5, 4L,
                      then_untouched(integer(4)))
    label <- paste("ns_count_activity:", case[[1]])
    expect_same(got$result, then_untouched(as.integer(counts)), label = label)
    expected_lines <- if (is.na(case[[3]])) paste("bin number wrong", case[[4]]) else character()
    expect_same(got$lines, expected_lines, label = label)
  }
})

test_that("ns_count_activity bins every spike of a train alike, wherever it lies", {
  # Bins are found two spikes at a time, the last spike of an odd train on its own: an
  # awkward spike at every place in trains of 1 to 9 spikes, among spikes of bins 0 to 3,
  # against the documented steps (counts and printed lines).
  awkward <- c(NaN, Inf, -Inf, 1e12, 1073741833.75, 1073741834, -1073741813.75,
               -1073741814.25, 12, 9.5, 9.75, 11.999)
  for (n in 1:9) for (k in seq_len(n)) for (v in awkward) {
    spikes <- 10 + 0.5 * ((seq_len(n) * 3) %% 4)
    spikes[k] <- v
    active <- c(0L, 5L, .Machine$integer.max, NA_integer_)
    got <- run_binned("ns_count_activity", spikes, n, 10, 0.5, 4L, then_untouched(active))
    want <- model_binned(TRUE, spikes, n, 10, 0.5, 4L, then_untouched(active))
    label <- sprintf("%g at %d of %d", v, k, n)
    expect_same(got$result, want$result, label = label)
    expect_same(got$lines, want$lines, label = label)
  }
})

test_that("a zero binwidth or nbins 0 or below puts every spike out of range", {
  spikes <- c(1, 2, 2.5)
  cases <- list(
    # label, binwidth, nbins, printed indices
    list("binwidth 0", 0, 3L, rep("-2147483648", 3)),
    list("nbins 0", 1, 0L, c("1", "2", "2")),
    list("nbins -2", 1, -2L, c("1", "2", "2")),
    list("nbins NA", 1, NA_integer_, c("1", "2", "2"))
  )
  for (case in cases) {
    n <- max(0L, case[[3]], na.rm = TRUE)
    got <- run_binned("frate", spikes, 3L, 0, case[[2]], case[[3]], then_untouched(numeric(n)))
    expect_same(got$result, then_untouched(numeric(n)), label = paste("frate:", case[[1]]))
    expect_same(got$lines, character(), label = paste("frate:", case[[1]]))
    got <- run_binned("ns_count_activity", spikes, 3L, 0, case[[2]], case[[3]],
                      then_untouched(integer(n)))
    label <- paste("ns_count_activity:", case[[1]])
    expect_same(got$result, then_untouched(integer(n)), label = label)
    expect_same(got$lines, paste("bin number wrong",
                                 c("1.000000", "2.000000", "2.500000"), case[[4]]),
                label = label)
  }
})

test_that("every train owns its column, and trains without spikes leave theirs alone", {
  # Trains: 0.2 1.7 | none | count -4 | 0.1 0.3 2.9 | 1.1, over three bins of width 1.
  spikes <- c(0.2, 1.7, 0.1, 0.3, 2.9, 1.1)
  nspikes <- c(2L, 0L, -4L, 3L, 1L)
  got <- run_binned("frate", spikes, nspikes, 0, 1, 3L, c(rep(0.5, 15), untouched))
  expected <- matrix(0.5, 3, 5)
  expected[, 1] <- c(1.5, 1.5, 0.5)
  expected[, 4] <- c(2.5, 0.5, 1.5)
  expected[, 5] <- c(0.5, 1.5, 0.5)
  expect_same(got$result, c(expected, untouched))
  got <- run_binned("ns_count_activity", spikes, nspikes, 0, 1, 3L, c(7L, 7L, 7L, untouched_int))
  expect_same(got$result, c(9L, 9L, 8L, untouched_int))
  expect_same(got$lines, character())
})

test_that("ns_count_activity counts a train once per run of spikes in one bin", {
  cases <- list(
    # label, spikes of one train over five bins of width 1 from 0, frate and ns counts
    list("three spikes in one bin", c(2.1, 2.5, 2.9), c(0, 0, 3, 0, 0), c(0, 0, 1, 0, 0)),
    list("bins 2, 4, 2 out of order", c(2.1, 4.5, 2.9), c(0, 0, 2, 0, 1), c(0, 0, 2, 0, 1)),
    list("bin 2, out of range, bin 2", c(2.1, 7, 2.9), c(0, 0, 2, 0, 0), c(0, 0, 1, 0, 0))
  )
  for (case in cases) {
    got <- run_binned("frate", case[[2]], 3L, 0, 1, 5L, c(numeric(5), untouched))
    expect_same(got$result, c(case[[3]], untouched), label = paste("frate:", case[[1]]))
    got <- run_binned("ns_count_activity", case[[2]], 3L, 0, 1, 5L, c(integer(5), untouched_int))
    expect_same(got$result, c(as.integer(case[[4]]), untouched_int), label = case[[1]])
    expect_same(got$lines, if (7 %in% case[[2]]) "bin number wrong 7.000000 7" else
                  character(), label = case[[1]])
  }
  # The last counted bin is the train's own: the next train counts the same bin again.
  got <- run_binned("ns_count_activity", c(1.5, 1.2, 1.7), c(1L, 2L), 0, 1, 2L, c(0L, 0L))
  expect_same(got$result, c(0L, 2L))
})

test_that("counts add to the output, and calling twice doubles them", {
  spikes <- c(0.5, 0.7, 2.2, 1.1, 1.4, 3.9)
  once <- run_binned("frate", spikes, c(3L, 3L), 0, 1, 4L, numeric(8))$result
  expect_same(once, c(2, 0, 1, 0, 0, 2, 0, 1))
  expect_same(run_binned("frate", spikes, c(3L, 3L), 0, 1, 4L, once)$result, 2 * once)
  once <- run_binned("ns_count_activity", spikes, c(3L, 3L), 0, 1, 4L, integer(4))$result
  expect_same(once, c(1L, 1L, 1L, 1L))
  expect_same(run_binned("ns_count_activity", spikes, c(3L, 3L), 0, 1, 4L, once)$result,
              2L * once)
  # An active-cell count past the int range becomes NA and stays NA.
  got <- run_binned("ns_count_activity", c(0.5, 0.5, 1.5), c(1L, 1L, 1L), 0, 1, 2L,
                    c(.Machine$integer.max - 1L, NA_integer_))
  expect_same(got$result, c(NA_integer_, NA_integer_))
  # A run of spikes in one bin counts once, even one step below the largest int.
  got <- run_binned("ns_count_activity", c(0.5, 0.6, 0.7, 1.5), 4L, 0, 1, 2L,
                    c(.Machine$integer.max - 1L, .Machine$integer.max))
  expect_same(got$result, c(.Machine$integer.max, NA_integer_))
})

test_that("nothing is written or printed without a train", {
  for (ncells in c(0L, -1L, NA_integer_)) {
    got <- run_binned("frate", c(1, 9), c(1L, 1L), 0, 1, 2L, rep(untouched, 2), ncells = ncells)
    expect_same(got$result, rep(untouched, 2), label = paste("frate, ncells", ncells))
    got <- run_binned("ns_count_activity", c(1, 9), c(1L, 1L), 0, 1, 2L, rep(untouched_int, 2),
                      ncells = ncells)
    expect_same(got$result, rep(untouched_int, 2), label = paste("ncells", ncells))
    expect_same(got$lines, character(), label = paste("ncells", ncells))
  }
})

test_that("the fifth argument has no effect", {
  spikes <- c(0.5, 1.5, 9, 1.2)
  for (unread in c(0, -1, 1e300, NaN, Inf)) {
    expect_same(run_binned("frate", spikes, c(3L, 1L), 0, 1, 2L, numeric(4),
                           unread = unread)$result, c(1, 1, 0, 1))
    got <- run_binned("ns_count_activity", spikes, c(3L, 1L), 0, 1, 2L, integer(2),
                      unread = unread)
    expect_same(got$result, c(1L, 2L))
    expect_same(got$lines, "bin number wrong 9.000000 9")
  }
})

test_that("both routines agree with their documented steps on random trains", {
  set.seed(33)
  for (case in 1:300) {
    trains <- lapply(seq_len(sample(0:6, 1)), function(i) random_train(1, 6, digits = 1))
    if (case %% 3 == 0) trains <- lapply(trains, sample)
    f <- flatten_trains(trains)
    spikes <- f$spikes
    if (case %% 5 == 0 && length(spikes) > 0) spikes[sample(length(spikes), 1)] <- NaN
    nspikes <- f$nspikes
    if (case %% 4 == 0) nspikes <- append(nspikes, -sample(1:3, 1),
                                          after = sample(0:length(nspikes), 1))
    start <- sample(c(0, 0.5, 1, -1.5, 2.3), 1)
    binwidth <- sample(c(0.1, 0.25, 0.3, 0.5, 1, 0, -0.5), 1)
    nbins <- sample(c(1L, 2L, 5L, 12L, 40L, 0L, -2L, NA), 1)
    n <- max(0L, nbins, na.rm = TRUE)
    ncells <- length(nspikes)
    label <- sprintf("random case %d", case)

    counts <- then_untouched(as.double(sample(0:2, n * ncells, replace = TRUE)))
    got <- run_binned("frate", spikes, nspikes, start, binwidth, nbins, counts)
    want <- model_binned(FALSE, spikes, nspikes, start, binwidth, nbins, counts)
    expect_same(got$result, want$result, label = paste("frate,", label))
    expect_same(got$lines, character(), label = paste("frate,", label))

    active <- then_untouched(sample(0:2, n, replace = TRUE))
    got <- run_binned("ns_count_activity", spikes, nspikes, start, binwidth, nbins, active)
    want <- model_binned(TRUE, spikes, nspikes, start, binwidth, nbins, active)
    expect_same(got$result, want$result, label = paste("ns_count_activity,", label))
    expect_same(got$lines, want$lines, label = paste("ns_count_activity,", label))
  }
})
# spike_counts ----

binned_trains <- function() {
  set.seed(501)
  trains <- stats::setNames(lapply(1:4, function(i) random_train(5, 10)), paste0("u", 1:4))
  trains$u3 <- numeric()
  trains
}

# The counts as documented: each spike in the bin its quotient truncates to, one at the
# recording's end in the last bin.
model_counts <- function(trains, binwidth, rec_time, n) {
  sapply(trains, function(x) {
    b <- pmin(trunc((x - rec_time[1]) / binwidth), n - 1)
    tabulate(b + 1, n)
  })
}

test_that("spike_counts returns the routine's counts, with a spike at the end in the last bin", {
  trains <- binned_trains()
  trains$u4 <- c(trains$u4, 10, 10)
  f <- flatten_trains(trains)
  # 10 s in bins of 0.25 s: 40 bins; the routine, given 41, puts the spikes at 10 s in the 41st
  direct <- .C("frate", f$spikes, f$nspikes, f$ncells, 0, 10, 0.25, 41L,
               result = matrix(0, 41, 4), PACKAGE = "Brivane")$result
  direct[40, ] <- direct[40, ] + direct[41, ]
  m <- spike_counts(trains, binwidth = 0.25, rec_time = c(0, 10))
  expect_s3_class(m, "brivane_counts")
  # The counts are stored as integers: the routine's, converted.
  expect_type(m, "integer")
  expect_identical(as.vector(m), as.integer(direct[1:40, ]))
  expect_identical(dim(m), c(40L, 4L))
  expect_identical(colnames(m), names(trains))
  expect_identical(attr(m, "breaks"), (0:40) * 0.25)
  expect_identical(unname(colSums(m)), as.double(lengths(trains)))
})

test_that("the bins cover the recording, the last one partial when it must be", {
  cases <- list(
    # label, rec_time, binwidth, bins, last bin's start
    list("600 s in 1 s", c(0, 600), 1, 600, 599),
    list("600 s in 1 ms", c(0, 600), 0.001, 600000, 599.999),
    list("0.3 s in 0.1 s (a quotient just below 3)", c(0, 0.3), 0.1, 3, 0.2),
    list("1.1 s in 0.1 s (a quotient just above 11)", c(0, 1.1), 0.1, 11, 1),
    list("10 s in 0.7 s: a partial bin of 0.2 s", c(0, 10), 0.7, 15, 9.8),
    list("one partial bin", c(5, 6), 10, 1, 5),
    list("from a negative start", c(-2.5, 2.5), 0.5, 10, 2)
  )
  for (case in cases) {
    rec_time <- case[[2]]
    trains <- list(a = c(rec_time[1], mean(rec_time), rec_time[2]), b = rec_time[2])
    m <- spike_counts(trains, binwidth = case[[3]], rec_time = rec_time)
    breaks <- attr(m, "breaks")
    expect_identical(nrow(m), as.integer(case[[4]]), label = case[[1]])
    expect_identical(breaks[c(1, nrow(m) + 1)], rec_time, label = case[[1]])
    expect_equal(breaks[nrow(m)], case[[5]], tolerance = 1e-12, label = case[[1]])
    expect_false(is.unsorted(breaks, strictly = TRUE), label = case[[1]])
    expect_identical(unname(m[nrow(m), "b"]), 1L, label = case[[1]])
    expect_identical(unname(colSums(m)), c(3, 1), label = case[[1]])
    expect_gte(m[1, "a"], 1, label = case[[1]])
    h <- active_cells(trains, binwidth = case[[3]], rec_time = rec_time)
    expect_identical(h$breaks, breaks, label = case[[1]])
    expect_identical(h$counts[length(h$counts)], 2L, label = case[[1]])
  }
})

test_that("every way of splitting the work gives the documented counts", {
  set.seed(502)
  # Small chunks: cells in groups, and time windows of a few bins, on small inputs.
  splits <- list(list("one call", 2^25, 2^24), list("groups of cells", 2000, 2^24),
                 list("groups by spikes", 2^25, 7), list("time windows", 200, 2^24),
                 list("windows of one bin", 8, 1), list("cell by cell", 2^25, 2^24, 1),
                 list("cell by cell in runs", 2^25, 7, 1))
  for (case in 1:40) {
    ncells <- sample(1:6, 1)
    rec_time <- sample(list(c(0, 10), c(-1.5, 7.3), c(2, 2.9)), 1)[[1]]
    binwidth <- sample(c(0.1, 0.25, 0.3, 0.7, 1, 3), 1)
    trains <- lapply(seq_len(ncells), function(i) {
      x <- sort(round(stats::runif(stats::rpois(1, 20), rec_time[1], rec_time[2]), 1))
      if (stats::runif(1) < 0.3) x <- c(x, rec_time[2])
      if (stats::runif(1) < 0.2) x <- numeric()
      x
    })
    names(trains) <- paste0("c", seq_len(ncells))
    m0 <- spike_counts(trains, binwidth, rec_time)
    n <- nrow(m0)
    want <- matrix(model_counts(trains, binwidth, rec_time, n), nrow = n,
                   dimnames = list(NULL, names(trains)))
    expect_identical(as.matrix(m0), want, label = sprintf("case %d", case))
    active <- as.integer(rowSums(m0 > 0))
    for (split in splits) {
      old <- options(brivane.counts_bytes = split[[2]], brivane.counts_spikes = split[[3]],
                     brivane.counts_index = if (length(split) > 3) split[[4]])
      m <- spike_counts(trains, binwidth, rec_time)
      h <- active_cells(trains, binwidth, rec_time)
      options(old)
      label <- sprintf("case %d, %s", case, split[[1]])
      expect_identical(m, m0, label = label)
      expect_identical(h$counts, active, label = label)
    }
  }
})

test_that("spikes outside the recording are left out with one warning", {
  trains <- list(a = c(-0.5, 1, 2), b = c(1, 11, 12, 13, 14))
  expect_warning(m <- spike_counts(trains, binwidth = 1, rec_time = c(0, 10)),
                 paste("5 spikes outside `rec_time` (0 to 10) were left out:",
                       '`x[["a"]]` at -0.5, `x[["b"]]` at 11, `x[["b"]]` at 12, ...'),
                 fixed = TRUE)
  # the spike half a bin before the start is not put into the first bin
  expect_identical(unname(m[, "a"]), c(0L, 1L, 1L, rep(0L, 7)))
  expect_warning(h <- active_cells(trains, binwidth = 1, rec_time = c(0, 10)), "5 spikes")
  expect_identical(h$counts, c(0L, 2L, 1L, rep(0L, 7)))
})

test_that("a subset of a recording counts as the same cells of the whole", {
  rec <- recording(binned_trains(), rec_time = 12)
  whole <- spike_counts(rec, binwidth = 0.5)
  expect_identical(attr(whole, "breaks"), (0:24) * 0.5)
  expect_identical(spike_counts(rec[c("u2", "u4")], binwidth = 0.5), whole[, c("u2", "u4")])
  expect_identical(active_cells(rec[1:2], binwidth = 0.5)$breaks, attr(whole, "breaks"))
  # a plain list has the extent of its own spikes
  expect_false(identical(attr(spike_counts(as.list(rec)[c("u2", "u4")], 0.5), "breaks"),
                         attr(whole, "breaks")))
})

test_that("selected bins keep their edges", {
  m <- spike_counts(list(a = c(0.5, 1.5, 1.7), b = 2.5), binwidth = 1, rec_time = c(0, 4))
  part <- m[2:3, ]
  expect_s3_class(part, "brivane_counts")
  expect_identical(attr(part, "breaks"), c(1, 2, 3))
  expect_identical(unclass(as.matrix(part)), matrix(c(2L, 0L, 0L, 1L), 2, dimnames = list(NULL, c("a", "b"))))
  expect_identical(attr(m[-1, "b", drop = FALSE], "breaks"), c(1, 2, 3, 4))
  expect_identical(attr(head(m, 2), "breaks"), c(0, 1, 2))
  expect_identical(attr(m[, "a", drop = FALSE], "breaks"), attr(m, "breaks"))
  # bins that are not consecutive, and single columns, are plain counts
  expect_identical(class(m[c(1, 3), ]), c("matrix", "array"))
  expect_null(attr(m[c(1, 3), ], "breaks"))
  expect_identical(m[, "a"], c(1L, 2L, 0L, 0L))
  expect_identical(unname(m[3, 2]), 1L)
  expect_output(print(m), "Spike counts: 4 bins of 1 from 0 to 4, 2 cells, 4 spikes")
  expect_output(print(spike_counts(list(a = 1), binwidth = 0.7, rec_time = c(0, 2))),
                "The last bin is partial: 0.6 long.")
  h <- active_cells(list(a = c(0.5, 1.5, 1.7), b = 2.5), binwidth = 1, rec_time = c(0, 4))
  expect_s3_class(h[2:3], "brivane_histogram")
  expect_identical(h[2:3]$breaks, c(1, 2, 3))
  expect_identical(h[2:3]$counts, c(1L, 1L))
  expect_identical(h[c(1, 4)], c(1L, 0L))
})

test_that("a request beyond the size limit is refused before any work", {
  old <- options(brivane.max_result_bytes = 1e6)
  on.exit(options(old))
  expect_error(spike_counts(list(a = 1:10, b = 2), binwidth = 1e-4, rec_time = c(0, 10)),
               "`binwidth` = 1e-04 over a recording of length 10 makes 100,000 bins for each of 2 cells, which would take 1.6 MB, more than the 1 MB a result may take",
               fixed = TRUE)
  expect_error(active_cells(list(a = 1:10), binwidth = 1e-5, rec_time = c(0, 10)),
               "makes 1,000,000 bins, which would take 12 MB, more than the 1 MB", fixed = TRUE)
  expect_identical(nrow(spike_counts(list(a = 1:10), binwidth = 1e-3, rec_time = c(0, 10))),
                   10000L)
})

# active_cells ----

test_that("active_cells returns the routine's counts as a histogram over time", {
  trains <- binned_trains()
  f <- flatten_trains(trains)
  direct <- .C("ns_count_activity", f$spikes, f$nspikes, f$ncells, 0, 10, 0.25, 40L,
               result = integer(40), PACKAGE = "Brivane")$result
  h <- active_cells(trains, binwidth = 0.25, rec_time = c(0, 10))
  expect_s3_class(h, "brivane_activity")
  expect_identical(h$counts, direct)
  expect_identical(h$breaks, (0:40) * 0.25)
})

test_that("a cell at the recording's end is counted once in the last bin", {
  cases <- list(
    # label, train, count of the last bin of [0, 4] in bins of 1
    list("a spike at the end alone", c(1.5, 4), 1L),
    list("spikes in the last bin and at the end", c(3.2, 3.9, 4, 4), 1L),
    list("a spike before the last bin and at the end", c(2.5, 4), 1L),
    list("only spikes at the end", c(4, 4), 1L),
    list("no spike there", c(0.5, 2.5), 0L)
  )
  for (case in cases) {
    h <- expect_silent(active_cells(list(a = case[[2]]), binwidth = 1, rec_time = c(0, 4)))
    expect_identical(h$counts[4], case[[3]], label = case[[1]])
  }
})

test_that("the example recording's network bursts stand out", {
  h <- active_cells(example_trains(), binwidth = 0.1, rec_time = c(0, 600))
  expect_gt(sum(h$counts >= 45), 20)
  expect_lt(stats::median(h$counts), 15)
})

# tables, summaries and figures ----

test_that("counts turn into a long table that keeps every bin's start and end", {
  counts <- spike_counts(list(a = c(0.5, 1.5, 1.7), b = 2.5), binwidth = 1, rec_time = c(0, 2.5))
  df <- as.data.frame(counts)
  expect_identical(names(df), c("channel", "bin_start", "bin_end", "count"))
  expect_identical(levels(df$channel), c("a", "b"))
  expect_identical(as.character(df$channel), rep(c("a", "b"), each = 3))
  expect_identical(df$bin_start, rep(c(0, 1, 2), 2))
  expect_identical(df$bin_end, rep(c(1, 2, 2.5), 2))
  expect_identical(df$count, c(1L, 2L, 0L, 0L, 0L, 1L))
  # a subset of bins keeps their times
  expect_identical(as.data.frame(counts[2:3, ])$bin_start, c(1, 2, 1, 2))
  s <- summary(counts)
  expect_identical(c(s$bins, s$cells, s$spikes), c(3L, 2L, 4))
  expect_equal(s$empty_bins, 3 / 6)
  expect_output(print(s), "Spike counts of 2 cells in 3 bins of 1 s (0 to 2.5 s): 4 spikes, 50% of bins empty",
                fixed = TRUE)
  expect_identical(capture.output(print(counts))[1:2], format(counts))
})

test_that("active cells turn into one row per bin", {
  h <- active_cells(list(a = c(0.5, 1.5, 1.7), b = c(1.2, 2.5)), binwidth = 1, rec_time = c(0, 3))
  df <- as.data.frame(h)
  expect_identical(df, data.frame(bin_start = c(0, 1, 2), bin_end = c(1, 2, 3),
                                  active = c(1L, 2L, 1L)))
  s <- summary(h)
  expect_identical(c(s$most, s$silent_bins), c(2L, 0L))
  expect_identical(s$busiest, 1)
  expect_output(print(s), "at most 2 (first from 1 s)", fixed = TRUE)
})

test_that("the figures of counts and of active cells draw their window and label few cells", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  trains <- lapply(1:90, function(k) c(k / 10, 50 + k / 1000, 99))
  names(trains) <- sprintf("c%d", 1:90)
  counts <- spike_counts(trains, binwidth = 1, rec_time = c(0, 100))
  drawn <- plot(counts)
  expect_identical(drawn$window, c(0, 100))
  expect_lte(length(drawn$labelled), 40L)
  busiest <- plot(counts, window = 5)$window
  # the bins from 50 s hold the most spikes
  expect_true(busiest[1L] <= 50 && busiest[2L] > 50)
  expect_equal(diff(busiest), 5)
  expect_error(plot(counts, bins = 3), "`bins` is not an argument of plot() for spike counts",
               fixed = TRUE)
  active <- active_cells(trains, binwidth = 1, rec_time = c(0, 100))
  expect_identical(plot(active, window = c(40, 60))$window, c(40, 60))
  expect_identical(graphics::par("usr")[1:2], c(40, 60) + c(-0.8, 0.8))
})
