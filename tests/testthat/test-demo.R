# The analysis script that `make demo` runs, run as a user runs it: with Rscript, on a file.

# Runs the installed script on `trains` written to a file (or on a folder of such files,
# given a list of recordings); returns its exit status, its output and the folder its
# report went to.
run_demo <- function(trains, folder = tempfile("demo-")) {
  dir.create(folder)
  recordings <- if (is.list(trains[[1]])) trains else list(recording = trains)
  for (name in names(recordings)) {
    write_spikes(recordings[[name]], file.path(folder, paste0(name, ".csv")))
  }
  recording <- if (length(recordings) > 1) folder else file.path(folder, "recording.csv")
  out <- file.path(tempfile("demo-report-"), "report")
  script <- system.file("scripts", "analyse-recording.R", package = "Brivane")
  rscript <- file.path(R.home("bin"), "Rscript")
  lines <- suppressWarnings(system2(
    rscript, c("--vanilla", shQuote(script), shQuote(recording), shQuote(out), "2"),
    stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  ))
  status <- attr(lines, "status")
  list(status = if (is.null(status)) 0L else status, output = lines, folder = out)
}

# A PNG file is complete when it starts with the PNG signature and ends with its IEND chunk.
png_complete <- function(path) {
  size <- file.size(path)
  if (is.na(size) || size < 20) return(FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 8L)
  seek(con, size - 12)
  tail <- readBin(con, "raw", 12L)
  identical(head, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))) &&
    identical(rawToChar(tail[5:8]), "IEND")
}

# Eight channels for five minutes: a sparse background, and three network bursts at 200,
# 210 and 220 s that every channel but ch12 joins. ch12 falls silent at 100 s, so it has
# no spike in the minute the raster shows, the one around the bursts.
demo_trains <- function() {
  set.seed(7)
  channels <- c("ch12", "ch13", "ch21", "ch22", "ch23", "ch24", "ch31", "ch32")
  trains <- lapply(channels, function(ch) {
    x <- random_train(0.3, 300, digits = 4)
    if (ch == "ch12") return(x[x < 100])
    sort(c(x, 200.01 + runif(3, 0, 0.05), 210.01 + runif(3, 0, 0.05),
           220.01 + runif(3, 0, 0.05)))
  })
  stats::setNames(lapply(trains, function(x) unique(round(x, 4))), channels)
}

test_that("the analysis script writes its report when a channel is silent in the shown minute", {
  trains <- demo_trains()
  expect_false(any(trains$ch12 >= 100))
  cases <- list(seconds = trains,
                # the same recording with its times in milliseconds: read as seconds, it
                # lasts 300,000 s and most channels have no spike in any given minute
                milliseconds = lapply(trains, function(x) x * 1000))
  for (case in names(cases)) {
    run <- run_demo(cases[[case]])
    expect_identical(run$status, 0L, label = paste(case, ": exit status"))
    expect_true(any(grepl("^Most strongly correlated pairs by tiling coefficient", run$output)),
                label = paste(case, ": summary printed"))
    expect_true(any(grepl("^Analysed in [0-9.]+ s. Report: .*index.html$", run$output)),
                label = paste(case, ": report named"))
    if (case == "seconds") {
      expect_true(any(grepl("^Network bursts .*: 3$", run$output)),
                  label = "the three bursts are found")
    }
    figures <- c("raster.png", "tiling.png", "channels.png", "autocorrelation.png")
    # Read as seconds, the milliseconds fire below the activity threshold: no pair of
    # active channels has a cross-correlation to show.
    if (case == "seconds") figures <- c(figures, "correlograms.png")
    for (f in figures) {
      expect_true(png_complete(file.path(run$folder, f)), label = paste(case, ":", f))
    }
    # nothing but the finished report, and its list of what it wrote, is left in the folder
    expect_setequal(list.files(run$folder, all.files = TRUE, no.. = TRUE),
                    c(figures, "index.html", "summary.csv", "channels.csv", "pairs.csv",
                      "bursts.csv", "network-bursts.csv", ".brivane-report"))
  }
})

test_that("the analysis script on a folder analyses every recording in it", {
  trains <- demo_trains()
  run <- run_demo(list(early = lapply(trains, function(x) x[x < 150]),
                       late = lapply(trains, function(x) x[x >= 150])))
  expect_identical(run$status, 0L)
  expect_true(any(grepl("^2 recordings: 2 analysed, 0 failed", run$output)))
  expect_true(all(file.exists(file.path(run$folder, c("index.html", "early/index.html",
                                                      "late/raster.png")))))
})

# The example recording ----

test_that("the example recording is 60 channels of 10 minutes, each with a refractory period", {
  trains <- example_trains()
  expect_length(trains, 60)
  expect_true(all(grepl("^ch[1-8][1-8]$", names(trains))))
  expect_false(anyDuplicated(names(trains)) > 0)
  spikes <- unlist(trains, use.names = FALSE)
  expect_true(min(spikes) >= 0 && max(spikes) < 600 && max(spikes) > 599)
  # No channel fires twice within 2 ms (so never twice at once). Times are kept to 0.1 ms,
  # so an interval of exactly 2 ms may read a hair short of 0.002.
  shortest <- vapply(trains, function(x) min(diff(x)), numeric(1))
  expect_identical(names(shortest)[shortest < 0.00195], character(0))
})
