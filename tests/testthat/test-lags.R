# The tiling coefficient at a range of lags.

poisson_train <- function(rate, rec_time) {
  sort(stats::runif(stats::rpois(1, rate * diff(rec_time)), rec_time[1], rec_time[2]))
}

# b fires 20 ms after a in half of a's spikes (within 1 ms), c is independent of both.
lagged_trio <- function() {
  set.seed(31)
  a <- poisson_train(4, c(0, 100))
  followers <- sample(a, length(a) %/% 2) + 0.02 + stats::runif(length(a) %/% 2, -1e-3, 1e-3)
  b <- sort(c(poisson_train(2, c(0, 100)), followers[followers <= 100]))
  list(a = a, b = b, c = poisson_train(4, c(0, 100)))
}

test_that("a train firing 20 ms after another peaks at +20 ms, and the reverse at -20 ms", {
  x <- lagged_trio()
  dt <- 0.005
  lagged <- tiling_lags(x, dt, lags = seq(-0.05, 0.05, by = 0.001), rec_time = c(0, 100))
  peak <- peak_lags(lagged)
  expect_lte(abs(peak["a", "b"] - 0.02), dt)
  expect_lte(abs(peak["b", "a"] + 0.02), dt)
  profile <- unclass(lagged)["a", "b", ]
  expect_gt(max(profile), 0.3)
  expect_lt(abs(profile[["0"]]), 0.1)  # no lead or lag: nothing in common beyond chance
  expect_lt(max(abs(unclass(lagged)["a", "c", ])), 0.1)
  expect_true(all(is.na(diag(peak))))
})

test_that("every element is the coefficient of the first train and the second moved earlier", {
  x <- lagged_trio()
  lags <- c(0.3, -0.02, 0, 0.02, 0.3, 60)
  lagged <- tiling_lags(x, 0.005, lags, rec_time = c(0, 100))
  kept <- c(-0.02, 0, 0.02, 0.3, 60)
  expect_identical(attr(lagged, "lags"), kept)
  expect_identical(dimnames(lagged), list(names(x), names(x), c("-0.02", "0", "0.02", "0.3", "60")))
  expect_identical(as.numeric(dimnames(lagged)[[3]]), kept)
  for (k in seq_along(kept)) {
    for (a in names(x)) for (b in names(x)) {
      label <- sprintf("%s against %s at %s", a, b, kept[k])
      if (a == b) {
        expect_true(is.na(lagged[a, b, k]), label = label)
        next
      }
      moved <- x[[b]] - kept[k]
      moved <- moved[moved >= 0 & moved <= 100]
      expect_identical(lagged[a, b, k],
                       tiling_coefficient(x[[a]], moved, 0.005, rec_time = c(0, 100)),
                       label = label)
    }
  }
  expect_identical(unclass(lagged)[, , "0"], as.matrix(tiling_matrix(x, 0.005, rec_time = c(0, 100))))
})

test_that("spikes moved out of the recording are left out without a warning", {
  x <- list(a = c(1, 2, 3, 9.5), b = c(0.2, 1.1, 2.1, 9.9))
  expect_silent(lagged <- tiling_lags(x, 0.2, c(-1, 1), rec_time = c(0, 10)))
  # At lag 1 b keeps its spikes from 1 on, moved to 0.1, 1.1 and 8.9.
  expect_identical(lagged["a", "b", "1"],
                   tiling_coefficient(x$a, c(0.1, 1.1, 8.9), 0.2, rec_time = c(0, 10)))
  # A lag longer than the recording leaves nothing: the coefficient is not a number.
  far <- tiling_lags(x, 0.2, 20, rec_time = c(0, 10))
  expect_true(is.nan(far["a", "b", 1]))
  expect_true(is.na(peak_lags(far)["a", "b"]))
})

test_that("the lags print, plot a pair's profile and refuse what is not a lag", {
  x <- lagged_trio()
  lagged <- tiling_lags(x, 0.005, seq(-0.03, 0.03, by = 0.01), rec_time = c(0, 100))
  expect_output(print(lagged), "Tiling coefficient \\(dt = 0.005\\) of 3 cells at 7 lags from -0.03 to 0.03 s")
  expect_output(print(lagged), "largest: (a against b, [0-9.]+ at lag 0.02|b against a, [0-9.]+ at lag -0.02) s")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(lagged, "a", "b"))
  expect_equal(graphics::par("usr")[1:2], c(-0.03, 0.03) + c(-1, 1) * 0.04 * 0.06)
  expect_invisible(plot(lagged, 3, 1, main = "c against a"))
  expect_error(plot(lagged, "a", "z"), "`cell2` names cells that are not in `x`: 'z'",
               fixed = TRUE)
  cases <- list(
    list(lags = numeric(), message = "`lags` must be one or more finite numbers, not a numeric vector"),
    list(lags = c(0, NA), message = "`lags` must be one or more finite numbers, not a vector with missing or infinite values"),
    list(lags = Inf, message = "not a vector with missing or infinite values"),
    list(lags = "0.02", message = "not a character vector")
  )
  for (case in cases) {
    expect_error(tiling_lags(x, 0.005, case$lags), case$message, fixed = TRUE,
                 label = case$message)
  }
  expect_error(peak_lags(matrix(1)), "`lagged` must be a result of tiling_lags()", fixed = TRUE)
})

# subsets, tables and summaries ----

test_that("a subset of cells and lags keeps the class and its lags", {
  x <- lagged_trio()
  lagged <- tiling_lags(x, 0.005, seq(-0.03, 0.03, by = 0.01), rec_time = c(0, 100))
  sub <- lagged[1:2, 1:2, ]
  expect_s3_class(sub, "brivane_lags")
  expect_identical(attr(sub, "lags"), attr(lagged, "lags"))
  expect_identical(peak_lags(sub), peak_lags(lagged)[1:2, 1:2])
  some <- lagged[c("a", "b"), "b", 4:7, drop = FALSE]
  expect_s3_class(some, "brivane_lags")
  expect_identical(attr(some, "lags"), attr(lagged, "lags")[4:7])
  expect_identical(peak_lags(some)["a", "b"], peak_lags(lagged)["a", "b"])
  expect_equal(attr(lagged[, , c("-0.01", "0.01")], "lags"), c(-0.01, 0.01))
  expect_identical(attr(lagged[, , c(TRUE, FALSE)], "lags"), attr(lagged, "lags")[c(1, 3, 5, 7)])
  expect_output(print(some), "of 2 x 1 cells at 4 lags from 0 to 0.03 s", fixed = TRUE)
  # a selection that is no longer three-dimensional is a plain array
  profile <- lagged["a", "b", ]
  expect_false(inherits(profile, "brivane_lags"))
  expect_null(attr(profile, "lags"))
  expect_false(inherits(lagged[, , 4], "brivane_lags"))
})

test_that("the table has a row per ordered pair of cells and lag, and the summary the peaks", {
  x <- lagged_trio()
  lags <- seq(-0.03, 0.03, by = 0.01)
  lagged <- tiling_lags(x, 0.005, lags, rec_time = c(0, 100))
  df <- as.data.frame(lagged)
  expect_identical(names(df), c("cell1", "cell2", "lag", "tiling"))
  expect_identical(nrow(df), 6L * length(lags))
  expect_false(any(df$cell1 == df$cell2))
  ab <- df[df$cell1 == "a" & df$cell2 == "b", ]
  expect_identical(ab$lag, lags)
  expect_identical(ab$tiling, unname(unclass(lagged)["a", "b", ]))
  s <- summary(lagged)
  expect_identical(s$cells, c(3L, 3L))
  peaks <- peak_lags(lagged)
  expect_identical(unname(s$peak_lag[c("min", "median", "max")]),
                   unname(stats::quantile(peaks[!is.na(peaks)], c(0, 0.5, 1))))
  expect_identical(unname(s$peak_tiling["max"]), max(unclass(lagged), na.rm = TRUE))
  expect_output(print(s), "largest coefficient")
  expect_identical(capture.output(print(lagged)), format(lagged))
})
