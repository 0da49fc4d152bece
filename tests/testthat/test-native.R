# The flat layout every wrapper hands the routines.

test_that("the layout lays the trains end to end with 0-based starts", {
  trains <- list(a = c(1, 2, 3), b = numeric(), c = 4:5, d = 0.5)
  layout <- Brivane:::train_layout(trains, extent = FALSE)
  expect_identical(layout$spikes, c(1, 2, 3, 4, 5, 0.5))
  expect_identical(layout$counts, c(3L, 0L, 2L, 1L))
  expect_identical(layout$first, c(0L, 3L, 3L, 5L))
  expect_identical(layout$n, 4L)
  expect_identical(layout$names, c("a", "b", "c", "d"))
  expect_null(layout$rec_time)
  # integer spike times become doubles in the trains too, as the routines read them
  expect_identical(layout$trains$c, c(4, 5))
})

test_that("the layout's extent is given, or the span of the spikes, and clips the trains", {
  trains <- list(a = c(-1, 0, 2), b = c(1, 5))
  layout <- Brivane:::train_layout(trains, extent = TRUE, rec_time = NULL)
  expect_identical(layout$rec_time, c(-1, 5))
  expect_warning(layout <- Brivane:::train_layout(trains, rec_time = c(0, 4)),
                 "2 spikes outside `rec_time` (0 to 4) were left out", fixed = TRUE)
  expect_identical(layout$spikes, c(0, 2, 1))
  expect_identical(layout$counts, c(2L, 1L))
  expect_identical(layout$first, c(0L, 2L))
})

test_that("single trains are named as the arguments they came in", {
  expect_error(Brivane:::pair_layout(c(2, 1), 1), "`train1` is not in ascending order")
  expect_error(Brivane:::pair_layout(1, "a"), "`train2` must be a numeric vector")
  expect_warning(Brivane:::pair_layout(1, c(2, 9), rec_time = c(0, 5)), "`train2` at 9")
})

test_that("a routine's printed lines are captured from its own call only", {
  # 10.25 lies exactly max_lag before 10.3: the routine reports it with the index -1.
  edge <- function() {
    .C("bin2_overlap", 10.3, 1L, 10.25, 1L, 0.05, result = integer(10), 10L,
       PACKAGE = "Brivane")
  }
  quiet <- function() {
    .C("bin2_overlap", 1, 1L, 1, 1L, 0.05, result = integer(10), 10L, PACKAGE = "Brivane")
  }
  first <- Brivane:::with_lines(edge())
  expect_length(first$lines, 1L)
  expect_match(first$lines, "^bin2: number wrong \\S+ -1 ")
  expect_identical(first$value$result, integer(10))
  expect_identical(Brivane:::with_lines(quiet())$lines, character())
  expect_identical(Brivane:::with_lines(edge())$lines, first$lines)
  # A call that fails leaves no line behind, and the console gets its output back.
  expect_error(Brivane:::with_lines({
    edge()
    stop("failed")
  }), "failed")
  expect_identical(Brivane:::with_lines(quiet())$lines, character())
  expect_output(cat("shown\n"), "shown")
  # The file, closed from outside, is opened again.
  close(Brivane:::line_file())
  expect_identical(Brivane:::with_lines(edge())$lines, first$lines)
})
