# electrode_map ----

test_that("a silent electrode is marked on the map, and active ones carry their value's colour", {
  skip_if_not_installed("png")
  trains <- analysis_trains(8L)
  trains$ch5 <- numeric()
  rec <- recording(trains, rec_time = 30, x = rep(c(0, 100, 200, 300), 2),
                   y = rep(c(0, 100), each = 4))
  out <- drawn_png(function() electrode_map(rec))
  drawn <- out$drawn
  expect_identical(drawn$silent, 5L)
  expect_identical(drawn$shape, "tiles")
  expect_equal(drawn$values, unname(lengths(trains)) / 30)
  # The silent tile's centre is on its cross, dark grey; an active tile's centre has the
  # colour of its value.
  around <- lapply(-1:1, function(d) pixel(out$image, drawn$device_x[5], drawn$device_y[5] + d))
  darkest <- around[[which.min(vapply(around, sum, numeric(1)))]]
  expect_true(all(darkest < 0.4) && diff(range(darkest)) < 0.02, info = toString(darkest))
  for (k in c(1L, 6L)) {
    expect_equal(pixel(out$image, drawn$device_x[k], drawn$device_y[k]),
                 as.vector(grDevices::col2rgb(drawn$colours[k])) / 255, tolerance = 0.02,
                 info = k)
  }
})

test_that("maps of an analysis: every value, the strongest pairs, dots off a grid, and errors", {
  a <- grid_analysis(64L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (value in c("rate", "burst_rate", "share_in_bursts", "tiling")) {
    drawn <- electrode_map(a, value, pairs = 5)
    expect_length(drawn$values, 64L)
    expect_identical(drawn$silent, c(5L, 7L), info = value)
    expect_equal(nrow(drawn$pairs), 5L, info = value)
  }
  expect_equal(electrode_map(a, "tiling")$values, Brivane:::mean_tiling(a))
  expect_true(all(is.na(Brivane:::mean_tiling(a)[c(5, 7)])))
  scattered <- recording(analysis_trains(4L), rec_time = 30, x = c(0, 13, 57, 101),
                         y = c(0, 71, 22, 5))
  expect_identical(electrode_map(scattered)$shape, "dots")
  expect_error(electrode_map(recording(analysis_trains(3L))), "has no electrode positions")
  expect_error(electrode_map(scattered, "tiling"), "`value` must be one of \"rate\"")
  expect_error(electrode_map(scattered, 1:2), "one number per channel \\(4\\), not 2")
  expect_error(electrode_map(scattered, from = 1), "`from` is not an argument of electrode_map()")
})
