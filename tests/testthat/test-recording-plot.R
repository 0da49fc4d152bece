# Drawing a recording, and its printed form.

# A recording of `n` channels from 0 to 100 s, with a volley of every channel at 70 s.
plotted_recording <- function(n) {
  set.seed(n)
  trains <- lapply(seq_len(n), function(k) sort(c(0, runif(3, 0, 100), 70 + (1:5) / 100, 100)))
  names(trains) <- sprintf("ch%d", seq_len(n))
  recording(trains)
}

test_that("the raster shows ticks up to a few hundred channels and a density above", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(list(20L, NULL, "raster"), list(300L, NULL, "raster"),
                list(301L, NULL, "density"), list(20L, TRUE, "density"),
                list(400L, FALSE, "raster"))
  for (case in cases) {
    drawn <- plot(plotted_recording(case[[1]]), density = case[[2]])
    expect_identical(drawn$view, case[[3]], label = sprintf("%d channels", case[[1]]))
  }
  expect_error(plot(plotted_recording(5), density = NA), "`density` must be TRUE or FALSE")
})

test_that("the density view counts every spike in the window once", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  rec <- plotted_recording(500)
  drawn <- plot(rec, window = c(60, 80))
  inside <- sum(vapply(as.list(rec), function(t) sum(t >= 60 & t <= 80), numeric(1)))
  expect_equal(sum(drawn$pixels), inside)
  # the volley at 70 s is the densest column of pixels
  column <- which.max(rowSums(drawn$pixels))
  expect_equal(60 + (column - 0.5) * 20 / nrow(drawn$pixels), 70, tolerance = 0.2)
})

test_that("the window is a stretch, or the busiest stretch of a length", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  rec <- plotted_recording(30)
  expect_identical(plot(rec)$window, c(0, 100))
  expect_identical(plot(rec, window = c(10, 20))$window, c(10, 20))
  expect_identical(graphics::par("usr")[1:2], c(10, 20))
  busiest <- plot(rec, window = 2)$window
  expect_equal(diff(busiest), 2)
  expect_true(busiest[1L] <= 70.01 && busiest[2L] >= 70.05)
  expect_identical(plot(rec, window = 500)$window, c(0, 100))
  expect_error(plot(rec, window = c(20, 10)), "`window` ends (10) before it starts (20).",
               fixed = TRUE)
  expect_error(plot(rec, window = 1:3), "`window` must be c(start, end) in seconds",
               fixed = TRUE)
  expect_error(plot(rec, window = -1), "`window` must be a positive number")
})

test_that("the channel labels are thinned to at most 40, and other arguments are refused", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (n in c(1L, 40L, 41L, 120L, 4096L)) {
    labelled <- plot(plotted_recording(n))$labelled
    expect_lte(length(labelled), 40L)
    expect_identical(labelled[1L], 1L)
    if (n <= 40L) expect_identical(labelled, seq_len(n))
  }
  rec <- plotted_recording(3)
  expect_silent(plot(rec, main = "three", col = "red", cex.axis = 0.7, las = 1))
  expect_error(plot(rec, from = 3), "`from` is not an argument of plot() for a recording",
               fixed = TRUE)
  expect_error(plot(rec, NULL, NULL, "t", "x", "y", "red", 3), "by name only")
})

test_that("format() describes the recording in two lines", {
  rec <- plotted_recording(12)
  expect_identical(format(rec),
                   c("Recording: 12 channels, 120 spikes, 0 to 100 s",
                     "Channels: ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ... (4 more)"))
  silent <- recording(list(a = c(0, 5), b = numeric()))
  expect_identical(format(silent)[1L], "Recording: 2 channels (1 silent), 2 spikes, 0 to 5 s")
})
