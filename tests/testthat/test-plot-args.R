# What plot methods pass on to graphics, and what they share.

test_that("graphical parameters pass, anything else is an error naming it", {
  args <- Brivane:::graphical_args
  expect_identical(args(list(col = "red", lwd = 2, main = "m", xlim = c(0, 1)), "plot()"),
                   list(col = "red", lwd = 2, main = "m", xlim = c(0, 1)))
  expect_identical(args(list(), "plot()"), list())
  expect_error(args(list(col = 1, colour = 2), "plot() for a thing"),
               "`colour` is not an argument of plot() for a thing, nor a graphical parameter.",
               fixed = TRUE)
  expect_error(args(list(1), "plot() for a thing"), "takes graphical parameters by name only")
  expect_error(args(list(col = 1), "plot() for an analysis", allowed = character()),
               "`col` is not an argument of plot() for an analysis.", fixed = TRUE)
})

test_that("the busiest window of a length holds the most events", {
  window <- Brivane:::plot_window
  expect_identical(window(NULL, c(0, 10)), c(0, 10))
  expect_identical(window(c(2, 3), c(0, 10)), c(2, 3))
  found <- window(1, c(0, 100), c(5, 50.2, 50.4, 50.6, 90))
  expect_true(found[1L] <= 50.2 && found[2L] >= 50.6)
  expect_equal(diff(found), 1)
  # a window at the end of the recording stays inside it
  expect_identical(window(4, c(0, 10), c(9.5, 9.9, 10)), c(6, 10))
  expect_identical(Brivane:::thinned_positions(100, 40), seq(1L, 100L, by = 3L))
  expect_identical(Brivane:::thinned_positions(0, 40), integer())
})

test_that("every plot method refuses an argument it does not take, naming it", {
  trains <- example_trains()[1:6]
  bursts <- detect_bursts(trains, rec_time = c(0, 600))
  results <- list(
    recording = list(trains, "plot() for a recording"),
    pair_matrix = list(tiling_matrix(trains, dt = 0.005, rec_time = c(0, 600)),
                       "plot() for a pair matrix"),
    histogram = list(autocorrelation(trains, max_lag = 0.1, nbins = 20),
                     "plot() for a histogram"),
    counts = list(spike_counts(trains, binwidth = 10, rec_time = c(0, 600)),
                  "plot() for spike counts"),
    activity = list(active_cells(trains, binwidth = 1, rec_time = c(0, 600)),
                    "plot() for a histogram"),
    lags = list(tiling_lags(trains[1:2], dt = 0.005, lags = c(-0.01, 0, 0.01),
                            rec_time = c(0, 600)), "plot() for tiling lags"),
    significance = list(pair_significance(trains[1:3], dt = 0.005, n = 9, seed = 1,
                                          rec_time = c(0, 600)),
                        "plot() for a significance table"),
    bursts = list(bursts, "plot() for bursts"),
    network_bursts = list(network_bursts(bursts, min_channels = 2),
                          "plot() for network bursts"),
    analysis = list(analyse_recording(trains), "plot() for an analysis")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in names(results)) {
    x <- results[[case]][[1]]
    expect_error(plot(x, from = 300),
                 sprintf("`from` is not an argument of %s", results[[case]][[2]]), fixed = TRUE,
                 label = case)
    if (case != "analysis") {
      expect_error(plot(x, main = case, cex.main = 0.8), NA, label = case)
    }
  }
})
