# plot() of an analysis at the sizes of arrays ----

test_that("every figure draws at 8, 60 and 4096 channels", {
  for (n in c(8L, 60L, 4096L)) {
    a <- if (n == 60L) {
      analyse_recording(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
    } else {
      grid_analysis(n)
    }
    grDevices::png(tempfile(fileext = ".png"), width = 1200, height = 1000)
    drawn <- plot(a)
    grDevices::dev.off()
    expect_identical(drawn, Brivane:::figure_names(a), info = n)
    expect_identical("map" %in% drawn, n != 60L, info = n)
    expect_true(all(c("raster", "tiling", "channels", "correlograms") %in% drawn), info = n)
  }
})

test_that("per-channel figures show bars with silent channels marked, distributions above 300 channels", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  small <- grid_analysis(64L)
  drawn <- Brivane:::figure_channels(small)
  expect_identical(drawn$view, "bars")
  expect_identical(drawn$silent, c(5L, 7L))
  large <- grid_analysis(4096L)
  drawn <- Brivane:::figure_channels(large)
  expect_identical(drawn$view, "distribution")
  expect_identical(drawn$silent, c(5L, 7L))
})

test_that("the tiling figure of 4096 channels shows blocks on the data's scale", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- Brivane:::figure_tiling(grid_analysis(4096L))
  expect_identical(drawn$block, 16L)
  expect_identical(dim(drawn$values), c(256L, 256L))
  expect_identical(drawn$limits, "quantiles")
  expect_lt(max(abs(range(drawn$breaks))), 1)
})

test_that("correlograms show the strongest pairs, each with the jitter band when the pairs were tested", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  trains <- analysis_trains(6L)
  plain <- analyse_recording(trains)
  h <- Brivane:::figure_correlograms(plain)
  expect_length(h, 9L)
  expect_true(all(vapply(h, function(x) is.null(x$null), logical(1))))
  # The strongest pair comes first, and its histogram is the analysis's own.
  expect_equal(h[[1L]]$counts, plain$cross$counts)
  tested <- analyse_recording(trains, n_surrogates = 20)
  h <- Brivane:::figure_correlograms(tested, top = 4L)
  expect_length(h, 4L)
  for (x in h) {
    expect_length(x$null$upper, 100L)
    expect_true(all(x$null$upper >= x$null$lower))
  }
  # The coupled pair (ch2 fires 2 ms after ch1) stands above its band at that lag.
  lag <- findInterval(0.002, h[[1L]]$breaks)
  expect_gt(h[[1L]]$counts[lag], h[[1L]]$null$upper[lag])
})

test_that("the cross figure is drawn only when asked for", {
  a <- analyse_recording(analysis_trains(4L))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_false("cross" %in% plot(a))
  expect_identical(plot(a, which = "cross"), "cross")
  expect_error(plot(a, which = "map"), "no map figure: the channels' positions are unknown")
})
