# tiling_coefficient ----

direct_tm <- function(a, b, dt, rec_time) {
  .C("run_TM", length(a), length(b), as.double(dt), as.double(rec_time), result = -777,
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

test_that("tiling_matrix mirrors the routine's triangle, diagonal included", {
  set.seed(202)
  trains <- stats::setNames(lapply(1:5, function(i) random_train(3, 20)), letters[1:5])
  trains$c <- numeric()
  f <- flatten_trains(trains)
  direct <- .C("tiling_arr", f$spikes, f$ncells, f$nspikes, f$first_index, c(0, 20), 0.1,
               result = sentinel_matrix(5), PACKAGE = "Brivane", NAOK = TRUE)$result
  m <- tiling_matrix(trains, dt = 0.1, rec_time = c(0, 20))
  upper <- upper.tri(m, diag = TRUE)
  expect_identical(m[upper], direct[upper])
  expect_identical(m, t(m))
  expect_identical(dimnames(m), list(letters[1:5], letters[1:5]))
  expect_identical(unname(diag(m)[-3]), rep(1, 4))
  expect_true(all(is.nan(m[3, ])))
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
