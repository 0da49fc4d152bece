# coincidence_flags ----

test_that("coincidence_flags returns the routine's flags as a logical matrix", {
  set.seed(301)
  train <- random_train(3, 10)
  trains <- stats::setNames(lapply(1:4, function(i) random_train(3, 10)), paste0("c", 1:4))
  trains$c2 <- numeric()
  f <- flatten_trains(trains)
  direct <- .C("coincident_arr", train, length(train), f$spikes, f$nspikes, f$ncells,
               result = integer(length(train) * 4), 0.2, PACKAGE = "Brivane")$result
  flags <- coincidence_flags(train, trains, dt = 0.2)
  expect_identical(dim(flags), c(length(train), 4L))
  expect_identical(colnames(flags), names(trains))
  expect_identical(as.vector(flags), direct == 1L)
  expect_false(any(flags[, "c2"]))
})

test_that("the window takes a spike dt before and not one dt after", {
  flags <- coincidence_flags(10, list(before = 9, after = 11, same = 10), dt = 1)
  expect_identical(flags[1, ], c(before = TRUE, after = FALSE, same = TRUE))
})

test_that("a train against itself is flagged throughout", {
  train <- c(0.5, 1, 3, 3, 7)
  expect_true(all(coincidence_flags(train, list(train), dt = 0.01)))
})

test_that("empty trains give matrices of the right shape", {
  expect_identical(dim(coincidence_flags(numeric(), list(1, 2), dt = 1)), c(0L, 2L))
  expect_identical(dim(coincidence_flags(c(1, 2), list(), dt = 1)), c(2L, 0L))
})
