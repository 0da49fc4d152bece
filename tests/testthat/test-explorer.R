skip_if_not_installed("shiny")

# Six channels on a 3 x 2 grid, in groups a and b; ch2 follows ch1.
explorer_recording <- function() {
  recording(analysis_trains(6L, 30), rec_time = 30, x = rep(c(0, 200, 400), 2),
            y = rep(c(0, 200), each = 3), group = rep(c("a", "b"), 3))
}

# A folder of two small recordings and an unreadable one, and its path.
explorer_folder <- function() {
  dir <- tempfile("explorer")
  dir.create(dir)
  write_spikes(analysis_trains(6L, 30, seed = 2L), file.path(dir, "a.csv"))
  write_spikes(analysis_trains(4L, 20, seed = 3L), file.path(dir, "b.csv"))
  writeLines(c("channel,time", "ch1,0.5", "ch1,soon"), file.path(dir, "c.csv"))
  dir
}

# explore ----

test_that("explore() returns an app that shows every kind of input", {
  rec <- explorer_recording()
  file <- tempfile(fileext = ".csv")
  write_spikes(rec, file)
  dir <- explorer_folder()
  cases <- list(
    list("recording", rec, "^rec: 6 channels, 0 to 30 s$"),
    list("file", file, sprintf("^%s: 6 channels", basename(file))),
    list("trains", as.list(rec), "^recording: 6 channels"),
    list("analysis", analyse_recording(rec, name = "culture"), "^culture: 6 channels, 0 to 30 s"),
    list("batch", analyse_recordings(dir), "^a.csv: 6 channels"),
    list("kept batch", analyse_recordings(dir, keep = TRUE), "^a.csv: 6 channels")
  )
  for (case in cases) {
    app <- if (case[[1]] == "recording") explore(rec, launch = FALSE) else
      explore(case[[2]], launch = FALSE)
    expect_s3_class(app, "shiny.appobj")
    shiny::testServer(app, {
      expect_match(output$title, case[[3]], label = case[[1]])
      expect_length(shown(), 6L)
    })
  }
})

test_that("explore() names the argument at fault", {
  rec <- explorer_recording()
  dir <- tempfile("failed")
  dir.create(dir)
  writeLines(c("channel,time", "ch1,soon"), file.path(dir, "bad.csv"))
  cases <- list(
    list(list(42), "`x` must be a recording, a file name, a list of spike trains"),
    list(list(list()), "`x` must be a recording"),
    list(list(c("a.csv", "b.csv")), "`x` must be one file name"),
    list(list(file.path(dir, "missing.csv")), "missing.csv"),
    list(list(rec, launch = NA), "`launch`"),
    list(list(rec, dt = -1), "`dt`"),
    list(list(rec, max_lag = "1"), "`max_lag`"),
    list(list(rec, width = 0), "`width`"),
    list(list(rec, n_surrogates = 0), "`n_surrogates`"),
    list(list(rec, read = list(time_unit = "ms")), "`read`.*not a file"),
    list(list(rec, port = 8000), "`port` is an argument of shiny::runApp\\(\\), for `launch = TRUE` only"),
    list(list(rec, launch = TRUE, colour = "red"), "`colour` is not an argument of explore\\(\\) or of shiny::runApp\\(\\)"),
    list(list(rec, launch = FALSE, NULL, NULL, 0.02, 200, list(), 8000), "by name"),
    list(list(analyse_recordings(dir)), "no recording could be analysed")
  )
  for (case in cases) {
    args <- case[[1]]
    if (is.null(args$launch)) args$launch <- FALSE
    expect_error(do.call(explore, args), case[[2]], label = case[[2]])
  }
})

# the server ----

test_that("a click on a heat-map cell selects that pair and shows its statistics", {
  fixture <- explorer_recording()
  shiny::testServer(explore(fixture, launch = FALSE, n_surrogates = 19), {
    # the first flush, as a browser's connection makes it
    session$setInputs(channels = c(1, 6))
    session$setInputs(heat_click = list(x = 2.2, y = 4.8))
    expect_identical(pair(), c("ch2", "ch5"))
    session$setInputs(heat_click = list(x = 1.1, y = 1.9))
    expect_identical(pair(), c("ch1", "ch2"))
    # the diagonal and the outside of the map leave the pair as it was
    session$setInputs(heat_click = list(x = 3, y = 3))
    session$setInputs(heat_click = list(x = 7, y = 2))
    expect_identical(pair(), c("ch1", "ch2"))
    expect_match(output$pair_title, "ch1 \u00d7 ch2")
    result <- pair_result()
    expect_identical(c(result$significance$cell1, result$significance$cell2), c("ch1", "ch2"))
    expect_equal(result$significance$observed,
                 tiling_coefficient(fixture$ch1, fixture$ch2, dt = 0.005, rec_time = c(0, 30)))
    expect_equal(sum(result$correlogram$counts),
                 sum(cross_correlation(fixture$ch1, fixture$ch2, max_lag = 0.05, nbins = 50)$counts))
    expect_length(result$correlogram$null$expected, 50L)
    expect_equal(unname(result$lags[1, 2, ]),
                 unname(tiling_lags(fixture[c("ch1", "ch2")], dt = 0.005,
                                    lags = seq(-0.05, 0.05, length.out = 41))[1, 2, ]))
    expect_match(output$significance, "ch1 \u00d7 ch2")
    # with a narrower range of channels, the cells are those of the channels shown
    session$setInputs(channels = c(3, 6), heat_click = list(x = 1, y = 4))
    expect_identical(pair(), c("ch3", "ch6"))
  })
})

test_that("the heat map of many channels shows the mean of blocks and a click their strongest pair", {
  set.seed(4)
  n <- 600L
  m <- matrix(stats::runif(n * n), n, n)
  m[lower.tri(m)] <- t(m)[lower.tri(m)]
  diag(m) <- NA
  m[5, 4] <- m[4, 5] <- 2
  heat <- Brivane:::heat_blocks(m, seq_len(n))
  expect_identical(heat$size, 3L)
  expect_identical(dim(heat$values), c(200L, 200L))
  expect_equal(heat$values[2, 7], mean(m[4:6, 19:21]))
  expect_equal(heat$values[2, 2], mean(m[4:6, 4:6], na.rm = TRUE))
  expect_identical(Brivane:::heat_pair(heat, 2, 2), c(4L, 5L))
  top <- which(m[1:3, 4:6] == max(m[1:3, 4:6]), arr.ind = TRUE)
  expect_identical(Brivane:::heat_pair(heat, 1, 2), unname(c(top[1, 1], 3L + top[1, 2])))
  # a subset of channels keeps their positions in the recording
  shown <- Brivane:::heat_blocks(m, 4:6)
  expect_identical(shown$size, 1L)
  expect_identical(Brivane:::heat_pair(shown, 1, 2), c(4L, 5L))
  expect_null(Brivane:::heat_pair(shown, 2, 2))
})

test_that("the time window zooms, pans and stays within the recording", {
  shiny::testServer(explore(explorer_recording(), launch = FALSE), {
    expect_identical(win(), c(0, 30))
    session$setInputs(raster_brush = list(xmin = 10, xmax = 14))
    expect_identical(win(), c(10, 14))
    expect_match(output$window_text, "10 to 14 s")
    session$setInputs(zoom_in = 1)
    expect_identical(win(), c(11, 13))
    session$setInputs(zoom_out = 1)
    expect_identical(win(), c(10, 14))
    session$setInputs(pan_right = 1)
    expect_identical(win(), c(12, 16))
    session$setInputs(window = c(27, 29.5))
    expect_identical(win(), c(27, 29.5))
    session$setInputs(pan_right = 2)
    expect_identical(win(), c(27.5, 30))
    session$setInputs(raster_dblclick = list(x = 1))
    expect_identical(win(), c(0, 30))
    session$setInputs(window = c(-5, 40))
    expect_identical(win(), c(0, 30))
  })
})

test_that("the channels shown follow the range, the group and the map's brush", {
  rec <- explorer_recording()
  shiny::testServer(explore(rec, launch = FALSE), {
    session$setInputs(channels = c(2, 5))
    expect_identical(shown(), 2:5)
    session$setInputs(group = "a")
    expect_identical(shown(), c(3L, 5L))
    session$setInputs(group = "all", channels = c(1, 6))
    session$setInputs(map_brush = list(xmin = 150, xmax = 450, ymin = -50, ymax = 50,
                                       direction = "xy", mapping = list(x = "x", y = "y")))
    expect_identical(shown(), 2:3)
    expect_match(output$shown_text, "2 of 6 channels shown \\(selected on the map\\)")
    session$setInputs(clear_selection = 1)
    expect_identical(shown(), 1:6)
  })
})

test_that("the bursts are those of the channel selected", {
  rec <- explorer_recording()
  all <- detect_bursts(rec)
  shiny::testServer(explore(rec, launch = FALSE), {
    expect_identical(selected_channel(), "ch1")
    session$setInputs(burst_channel = "ch4")
    expect_identical(selected_channel(), "ch4")
    b <- bursts()
    expect_equal(b$start, all$start[all$channel == "ch4"])
    expect_match(output$burst_title, sprintf("^Bursts of ch4: %d ", nrow(b)))
    session$setInputs(burst_channel = "nonesuch")
    expect_identical(selected_channel(), "ch4")
  })
})

test_that("a batch's table opens its recordings, read from their paths when not kept", {
  dir <- explorer_folder()
  for (keep in c(FALSE, TRUE)) {
    batch <- analyse_recordings(dir, keep = keep)
    shiny::testServer(explore(batch, launch = FALSE), {
      session$setInputs(channels = c(1, 6))
      expect_match(output$recordings$html, 'data-recording="2"')
      expect_no_match(output$recordings$html, 'data-recording="3"')
      session$setInputs(open_recording = 2)
      expect_match(output$title, "^b.csv: 4 channels, 0 to", label = keep)
      expect_identical(names(rec()), sprintf("ch%d", 1:4))
      expect_identical(nrow(tiling()), 4L)
      # the unreadable recording leaves the one open
      session$setInputs(open_recording = 3)
      expect_match(output$title, "^b.csv")
    })
  }
})
