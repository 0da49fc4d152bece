# spike_counts ----

binned_trains <- function() {
  set.seed(501)
  trains <- stats::setNames(lapply(1:4, function(i) random_train(5, 10)), paste0("u", 1:4))
  trains$u3 <- numeric()
  trains
}

test_that("spike_counts returns the routine's count matrix with its bin edges", {
  trains <- binned_trains()
  f <- flatten_trains(trains)
  # 10 s in bins of 0.25 s: 40 bins, and a 41st that holds a spike at exactly 10 s
  direct <- .C("frate", f$spikes, f$nspikes, f$ncells, 0, 10, 0.25, 41L,
               result = matrix(0, 41, 4), PACKAGE = "Brivane")$result
  m <- spike_counts(trains, binwidth = 0.25, rec_time = c(0, 10))
  expect_identical(as.vector(m), as.vector(direct))
  expect_identical(dim(m), c(41L, 4L))
  expect_identical(colnames(m), names(trains))
  expect_identical(attr(m, "breaks"), (0:41) * 0.25)
  expect_identical(unname(colSums(m)), as.double(lengths(trains)))
})

test_that("the bins hold every spike from the start to the end of the recording", {
  # A spike on the end itself, with recording lengths that are and are not whole
  # multiples of the bin width, and with the end found from the spikes.
  cases <- list(
    list("whole multiple", list(c(0, 3.3, 10)), c(0, 10), 0.5),
    list("not a multiple", list(c(0.1, 9.99)), c(0.1, 9.99), 0.7),
    list("end from the spikes", list(c(2.5, 7), c(3, 1e3 / 3)), NULL, 0.1),
    list("one bin", list(c(5, 6)), c(5, 6), 10)
  )
  for (case in cases) {
    m <- spike_counts(case[[2]], binwidth = case[[4]], rec_time = case[[3]])
    expect_identical(sum(m), as.double(sum(lengths(case[[2]]))), label = case[[1]])
    h <- expect_silent(active_cells(case[[2]], binwidth = case[[4]], rec_time = case[[3]]))
    expect_identical(length(h$counts), nrow(m), label = case[[1]])
  }
})

test_that("spikes outside the recording are left out with one warning", {
  trains <- list(a = c(-0.5, 1, 2), b = c(1, 11, 12, 13, 14))
  expect_warning(m <- spike_counts(trains, binwidth = 1, rec_time = c(0, 10)),
                 paste("5 spikes outside `rec_time` (0 to 10) were left out:",
                       '`trains[["a"]]` at -0.5, `trains[["b"]]` at 11, `trains[["b"]]` at 12, ...'),
                 fixed = TRUE)
  # the spike half a bin before the start is not put into the first bin
  expect_identical(unname(m[, "a"]), c(0, 1, 1, rep(0, 8)))
  expect_warning(h <- active_cells(trains, binwidth = 1, rec_time = c(0, 10)), "5 spikes")
  expect_identical(h$counts, c(0L, 2L, 1L, rep(0L, 8)))
})

# active_cells ----

test_that("active_cells returns the routine's counts as a histogram over time", {
  trains <- binned_trains()
  f <- flatten_trains(trains)
  direct <- .C("ns_count_activity", f$spikes, f$nspikes, f$ncells, 0, 10, 0.25, 41L,
               result = integer(41), PACKAGE = "Brivane")$result
  h <- active_cells(trains, binwidth = 0.25, rec_time = c(0, 10))
  expect_s3_class(h, "brivane_histogram")
  expect_identical(h$counts, direct)
  expect_identical(h$breaks, (0:41) * 0.25)
  m <- spike_counts(trains, binwidth = 0.25, rec_time = c(0, 10))
  expect_identical(h$counts, as.integer(rowSums(m > 0)))
})

test_that("the example recording's network bursts stand out", {
  h <- active_cells(example_trains(), binwidth = 0.1, rec_time = c(0, 600))
  expect_gt(sum(h$counts >= 45), 20)
  expect_lt(stats::median(h$counts), 15)
})
