# coincidence_count ----

direct_count <- function(a, b, dt) {
  .C("count_overlap", as.double(a), length(a), as.double(b), length(b), as.double(dt),
     result = 0L, PACKAGE = "Brivane")$result
}

test_that("coincidence_count returns the routine's count", {
  set.seed(101)
  for (k in 1:30) {
    a <- random_train(3, 10)
    b <- random_train(3, 10)
    dt <- sample(c(0.01, 0.1, 0.5), 1)
    expect_identical(coincidence_count(a, b, dt), as.double(direct_count(a, b, dt)),
                     label = sprintf("random pair %d", k))
  }
  expect_identical(coincidence_count(numeric(), c(1, 2), 1), 0)
  expect_identical(coincidence_count(1:3, c(1.5, 2.5), 0.5), 4)
})

test_that("a coincidence count beyond the integer range is exact", {
  # 46341^2 pairs at one instant: more than the routine's int can hold.
  n <- 46341
  spikes <- rep(1, n)
  expect_identical(direct_count(spikes, spikes, 0.5), NA_integer_)
  expect_identical(coincidence_count(spikes, spikes, 0.5), n * n)
})

# correlation_index ----

direct_index <- function(trains, rec_time, dt, selected = NULL) {
  f <- flatten_trains(trains)
  flags <- integer(f$ncells)
  if (!is.null(selected)) flags[selected] <- 1L
  m <- .C("count_overlap_arr", f$spikes, f$ncells, f$nspikes, f$first_index, flags,
          as.integer(is.null(selected)), rec_time[2] - rec_time[1], dt,
          result = matrix(-777, f$ncells, f$ncells), PACKAGE = "Brivane", NAOK = TRUE)$result
  m
}

index_trains <- function() {
  set.seed(102)
  trains <- lapply(1:6, function(i) random_train(4, 20))
  trains[[4]] <- numeric()
  stats::setNames(trains, paste0("cell", 1:6))
}

test_that("correlation_index mirrors the routine's triangle into a symmetric matrix", {
  trains <- index_trains()
  m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20))
  direct <- direct_index(trains, c(0, 20), 0.1)
  upper <- upper.tri(m)
  expect_identical(m[upper], direct[upper])
  expect_identical(t(m)[upper], direct[upper])
  expect_identical(dimnames(m), list(names(trains), names(trains)))
  expect_true(all(is.na(diag(m))))
  # the empty train's pairs are 0/0
  expect_true(all(is.nan(m[4, -4])))
})

test_that("selected cells give their own submatrix, in the order asked for", {
  trains <- index_trains()
  full <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20))
  direct <- direct_index(trains, c(0, 20), 0.1, selected = c(2, 5, 6))
  for (sel in list(c(6, 2, 5), c("cell6", "cell2", "cell5"))) {
    m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20), selected = sel)
    expect_identical(m, full[c(6, 2, 5), c(6, 2, 5)], label = paste(sel, collapse = " "))
  }
  m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 20),
                         selected = c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE))
  expect_identical(m[upper.tri(m)], direct[c(2, 5, 6), c(2, 5, 6)][upper.tri(m)])
  expect_identical(dim(correlation_index(trains, 0.1, c(0, 20), selected = integer())), c(0L, 0L))
})

test_that("the recording runs from the first to the last spike unless given", {
  trains <- index_trains()
  span <- range(unlist(trains))
  expect_identical(correlation_index(trains, dt = 0.1),
                   correlation_index(trains, dt = 0.1, rec_time = span))
})

test_that("spikes outside the recording are left out with one warning", {
  trains <- list(a = c(-1, 1, 2, 3), b = c(1.05, 2.05, 12, 13))
  expect_warning(m <- correlation_index(trains, dt = 0.1, rec_time = c(0, 10)),
                 "3 spikes outside `rec_time` (0 to 10) were left out", fixed = TRUE)
  expect_identical(m, correlation_index(list(a = c(1, 2, 3), b = c(1.05, 2.05)), dt = 0.1,
                                        rec_time = c(0, 10)))
})

test_that("fewer than two trains give an all-NA matrix of their size", {
  expect_identical(correlation_index(list(), dt = 1, rec_time = c(0, 1)),
                   matrix(NA_real_, 0, 0))
  expect_identical(correlation_index(list(a = 1:3), dt = 1),
                   matrix(NA_real_, 1, 1, dimnames = list("a", "a")))
})
