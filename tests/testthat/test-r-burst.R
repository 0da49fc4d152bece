# burst_overlap ----

direct_bci <- function(starts, ends, norm) {
  counts <- lengths(starts)
  n <- length(starts)
  lines <- capture.output(
    m <- .C("bci_calc", n, as.double(unlist(starts)), as.double(unlist(ends)),
            as.integer(counts), as.integer(c(0, cumsum(counts))[seq_len(n)]),
            as.double(norm), result = sentinel_matrix(n), PACKAGE = "Brivane",
            NAOK = TRUE)$result
  )
  m
}

test_that("burst_overlap returns the routine's matrix, divided by total burst time", {
  bursts <- list(
    a = data.frame(start = c(0, 30, 50), end = c(10, 35, 60)),
    b = data.frame(start = c(5, 33), end = c(20, 55)),
    c = NULL,
    d = cbind(start = 2, end = 4)
  )
  starts <- list(c(0, 30, 50), c(5, 33), numeric(), 2)
  ends <- list(c(10, 35, 60), c(20, 55), numeric(), 4)
  total <- c(25, 37, 0, 2)
  m <- burst_overlap(bursts)
  direct <- direct_bci(starts, ends, total)
  off <- row(m) != col(m)
  expect_identical(m[off], direct[off])
  expect_true(all(is.na(diag(m))))
  expect_identical(dimnames(m), list(names(bursts), names(bursts)))
  # a and b share 5 + 2 + 5 s; in b's column that is divided by b's 37 s of bursts
  expect_identical(m["a", "b"], 12 / 37)
  expect_identical(m["b", "a"], 12 / 25)
  # a cell without bursts: 0 / 0 in its column
  expect_true(all(is.nan(m[-3, "c"])))

  norm <- c(1, 2, 3, 4)
  m <- burst_overlap(bursts, norm = norm)
  expect_identical(m[off], direct_bci(starts, ends, norm)[off])
})

test_that("a two-column matrix without names is taken as starts and ends", {
  # x: bursts [0, 10] and [5, 20]; y: [4, 8]
  bursts <- list(x = matrix(c(0, 5, 10, 20), ncol = 2), y = matrix(c(4, 8), ncol = 2))
  expect_identical(burst_overlap(bursts, norm = c(1, 1))["x", "y"], 4 + 3)
})

test_that("the routine's cell count is shown only when asked for", {
  bursts <- list(data.frame(start = 0, end = 1), data.frame(start = 0.5, end = 2))
  expect_silent(burst_overlap(bursts))
  expect_message(burst_overlap(bursts, verbose = TRUE), "^2 cells\n$")
})
