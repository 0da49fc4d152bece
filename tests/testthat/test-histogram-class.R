# The histogram class shared by lag and time histograms.

test_that("histograms print a summary and plot as bars", {
  h <- cross_correlation(c(1, 2, 3), c(1.05, 2.05, 2.9), max_lag = 0.2, nbins = 4)
  expect_output(print(h), "Cross-correlation: 4 bins from -0.2 to 0.2, 3 counts in all")
  expect_output(print(h), "largest bin: 0 to 0.1 (2 pairs of spikes)", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(h, main = "pair"))
  expect_equal(graphics::par("usr")[1:2], range(h$breaks) + c(-1, 1) * 0.04 * 0.4)
})
