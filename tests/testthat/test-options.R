# The work budgets and their options.

test_that("a budget is its option when set, else its default", {
  budget <- Brivane:::budget
  defaults <- Brivane:::budget_defaults
  old <- options(brivane.pairs_seconds = NULL, brivane.lags_pairs = NULL)
  on.exit(options(old))
  for (name in names(defaults)) expect_identical(budget(name), defaults[[name]], label = name)
  options(brivane.lags_pairs = 100L)
  expect_identical(budget("lags_pairs"), 100)
  for (bad in list(0, -1, NA_real_, "1", c(1, 2))) {
    options(brivane.pairs_seconds = bad)
    expect_error(budget("pairs_seconds"),
                 "The option `brivane.pairs_seconds` must be a positive number, not", fixed = TRUE)
  }
  expect_error(budget("piece_seconds"), "No budget is called 'piece_seconds'")
})

test_that("a smaller budget cuts the work finer and leaves the result as it was", {
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(41)
  trains <- lapply(1:30, function(i) sort(stats::runif(200, 0, 50)))
  whole <- tiling_matrix(trains, dt = 0.05, rec_time = c(0, 50))
  layout <- Brivane:::train_layout(trains, c(0, 50))
  expect_null(Brivane:::pair_split(layout$counts, Brivane:::tiling_cost, 1)$futures)
  old <- options(brivane.pairs_seconds = 1e-5, brivane.futures_overhead = 1e-7,
                 brivane.lags_spikes = NULL, brivane.lags_pairs = NULL)
  on.exit(options(old), add = TRUE)
  split <- Brivane:::pair_split(layout$counts, Brivane:::tiling_cost, 1)
  expect_gt(length(split$pieces), 1L)
  expect_identical(tiling_matrix(trains, dt = 0.05, rec_time = c(0, 50)), whole)
  # The histograms' calls follow their budgets too.
  x <- trains[[1]]
  h <- cross_correlation(x, trains[[2]], max_lag = 1, nbins = 10)
  options(brivane.lags_spikes = 16, brivane.lags_pairs = 20)
  expect_gt(nrow(Brivane:::lag_pieces(x, trains[[2]], 1)), 10L)
  expect_identical(cross_correlation(x, trains[[2]], max_lag = 1, nbins = 10), h)
})
