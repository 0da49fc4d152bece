# analyse_recording ----

test_that("the analysis gathers the channels, the pair matrices and the pairs of one recording", {
  trains <- analysis_trains()
  a <- analyse_recording(trains, dt = 0.005, binwidth = 0.1, min_rate = 2.5)
  expect_s3_class(a, "brivane_analysis")
  # A list of trains starts at 0 and ends at its last spike.
  end <- max(unlist(trains))
  expect_equal(a$rec_time, c(0, end))
  ch <- as.data.frame(a)
  expect_equal(ch$channel, names(trains))
  expect_equal(ch$n_spikes, unname(lengths(trains)))
  expect_equal(ch$rate, unname(lengths(trains)) / end)
  expect_equal(ch$active, ch$rate >= 2.5)
  expect_true(all(is.na(ch$x)))

  expect_equal(a$tiling, tiling_matrix(trains, dt = 0.005, rec_time = c(0, end)))
  expect_equal(a$correlation, correlation_index(trains, dt = 0.005, rec_time = c(0, end)))
  # Each row of the pairs table is the matrix element it names.
  pairs <- as.data.frame(a, what = "pairs")
  expect_equal(nrow(pairs), choose(length(trains), 2))
  expect_equal(pairs$tiling, a$tiling[cbind(pairs$cell1, pairs$cell2)])
  expect_equal(pairs$correlation, a$correlation[cbind(pairs$cell1, pairs$cell2)])
  expect_equal(pairs$active, ch$active[match(pairs$cell1, ch$channel)] &
                 ch$active[match(pairs$cell2, ch$channel)])
  expect_equal(a$activity$counts,
               active_cells(trains, binwidth = 0.1, rec_time = c(0, end))$counts)

  # ch2 follows ch1 by 2 ms: the strongest pair, and the cross-correlation peaks at 2 ms.
  expect_equal(a$cross$cells, c("ch1", "ch2"))
  peak <- which.max(a$cross$counts)
  expect_true(a$cross$breaks[peak] <= 0.002 && 0.002 < a$cross$breaks[peak + 1L] + 1e-12)
})

test_that("a channel is active from min_rate on, a channel at exactly that rate included", {
  # 2, 1 and 4 spikes in 20 s: 0.1, 0.05 and 0.2 Hz
  trains <- list(a = c(3, 11), b = 7, c = c(1, 6, 12, 18))
  cases <- list(list(0.1, c(TRUE, FALSE, TRUE)), list(0.2, c(FALSE, FALSE, TRUE)),
                list(0.05, c(TRUE, TRUE, TRUE)))
  for (case in cases) {
    a <- analyse_recording(trains, min_rate = case[[1]], rec_time = c(0, 20))
    expect_identical(a$channels$active, case[[2]], label = sprintf("min_rate %g", case[[1]]))
    expect_identical(summary(a)$n_active, sum(case[[2]]))
  }
})

test_that("the cross-correlation is of the most coupled active pair, not of inactive ones", {
  # ch3 and ch4, five spikes each in 30 s, fire together: the largest tiling coefficient,
  # but neither channel is active
  trains <- analysis_trains(2L)
  trains$ch3 <- trains$ch4 <- c(5, 10, 15, 20, 25)
  a <- analyse_recording(trains, min_rate = 1, rec_time = c(0, 30))
  expect_identical(a$channels$active, c(TRUE, TRUE, FALSE, FALSE))
  expect_equal(a$tiling["ch3", "ch4"], 1)
  expect_gt(a$tiling["ch3", "ch4"], a$tiling["ch1", "ch2"])
  expect_identical(a$cross$cells, c("ch1", "ch2"))
  expect_equal(a$cross$tiling, a$tiling["ch1", "ch2"])
})

test_that("the analysis holds every channel's bursts and the network bursts", {
  # Ten channels firing sparsely, with three volleys at 5, 15 and 25 s that every channel
  # joins with five spikes 10 ms apart.
  set.seed(11)
  trains <- lapply(1:10, function(k) {
    volleys <- c(5, 15, 25) + k / 1000
    sort(round(c(stats::runif(15, 0, 30), outer((0:4) / 100, volleys, `+`)), 4))
  })
  names(trains) <- sprintf("ch%d", 1:10)
  a <- analyse_recording(trains, min_rate = 0)
  end <- max(unlist(trains))
  expected <- detect_bursts(trains, rec_time = c(0, end))
  expect_equal(as.data.frame(a$bursts), as.data.frame(expected))
  per_channel <- summary(expected, per_channel = TRUE)
  expect_equal(a$channels$bursts_per_min, per_channel$bursts_per_min)
  expect_equal(a$channels$share_in_bursts, per_channel$share_in_bursts)
  nb <- a$network_bursts
  expect_equal(nrow(nb), 3L)
  expect_true(all(abs(nb$start - c(5, 15, 25)) < 0.1))
  row <- summary(a)
  expect_equal(row$n_network_bursts, 3L)
  expect_equal(row$network_burst_rate, 3 / (end / 60))
  expect_equal(row$burst_rate, mean(per_channel$bursts_per_min))
  out <- capture.output(print(a))
  # the threshold from the null: more channels than independent ones reach
  expect_gt(attr(nb, "min_channels"), 2L)
  expect_true(any(out == sprintf("Network bursts (bins of 100 ms with at least %d of 10 channels active): 3",
                                 attr(nb, "min_channels"))))
  # Burst parameters pass through to detect_bursts().
  strict <- analyse_recording(trains, min_spikes = 6L)
  expect_lte(nrow(strict$bursts), nrow(a$bursts))
  expect_error(analyse_recording(trains, bins = 3), "`bins` is not")
})

test_that("a file reads by its name and gives the analysis of its trains", {
  trains <- analysis_trains(4L)
  path <- tempfile(fileext = ".csv.gz")
  write_spikes(trains, path)
  a <- analyse_recording(path)
  b <- analyse_recording(trains)
  expect_equal(a$name, basename(path))
  expect_equal(a$source, path)
  expect_equal(a$tiling, b$tiling)
  expect_equal(a$channels, b$channels)
  expect_equal(analyse_recording(trains, name = "culture 3")$name, "culture 3")
})

test_that("the summary row holds the recording's figures over its active pairs", {
  trains <- analysis_trains()
  a <- analyse_recording(trains, min_rate = 2.5)
  row <- summary(a)
  active <- a$pairs$tiling[a$pairs$active]
  expect_equal(row$n_channels, length(trains))
  expect_equal(row$n_active, sum(a$channels$active))
  expect_equal(row$n_spikes, sum(lengths(trains)))
  expect_equal(row$n_active_pairs, length(active))
  expect_equal(row$tiling_mean, mean(active))
  expect_equal(row$tiling_p90, unname(stats::quantile(active, 0.9)))
  expect_equal(row$peak_active, max(a$activity$counts))
  expect_output(print(row), "tiling coefficient \\(dt = 5 ms\\)")
})

test_that("print shows the summary and the most strongly coupled pairs", {
  a <- analyse_recording(analysis_trains(), name = "culture")
  out <- capture.output(print(a, n = 2L))
  expect_equal(out[1L], "Recording: culture")
  expect_match(out[2L], "^6 channels \\(6 active, at least 0.1 Hz\\), [0-9,]+ spikes, [0-9.]+ s \\(0.00 to [0-9.]+ s\\)$")
  at <- grep("^Most strongly correlated pairs by tiling coefficient \\(dt = 5 ms\\):$", out)
  expect_length(at, 1L)
  expect_match(out[at + 1L], "^  ch1 +ch2 +0\\.[0-9]{3}$")
  expect_length(grep("^  ch", out), 4L)
})

test_that("significance tests each pair of active channels against surrogates", {
  trains <- analysis_trains()
  trains$ch6 <- trains$ch6[1:2]
  set.seed(3)
  a <- analyse_recording(trains, n_surrogates = 19)
  pairs <- as.data.frame(a, what = "pairs")
  expect_true(all(c("null_mean", "z", "p", "p_adjusted") %in% names(pairs)))
  # The pairs with the silent ch6 are not tested.
  expect_equal(!is.na(pairs$p), pairs$active)
  expect_false(a$channels$active[6L])
  # ch2 follows ch1: its coefficient beats every surrogate's.
  coupled <- pairs$cell1 == "ch1" & pairs$cell2 == "ch2"
  expect_equal(pairs$p[coupled], 1 / 20)
  expect_equal(which.max(pairs$z), which(coupled))
  expect_equal(summary(a)$n_significant, sum(pairs$p_adjusted < 0.05, na.rm = TRUE))
  expect_output(print(a), "above chance \\(19 circular shifts, adjusted p < 0.05\\)")
  expect_error(analyse_recording(trains, n_surrogates = -2), "`n_surrogates` must be 0")
  expect_null(analyse_recording(trains)$pairs$p)
})

test_that("positions give each pair its distance and the tiling coefficient against it", {
  trains <- analysis_trains(4L)
  # Electrodes at the corners of a 300 x 400 um rectangle.
  rec <- positioned_recording(trains, x = c(0, 300, 0, 300), y = c(0, 0, 400, 400))
  a <- analyse_recording(rec)
  pairs <- as.data.frame(a, what = "pairs")
  expected <- c(ch1.ch2 = 300, ch1.ch3 = 400, ch1.ch4 = 500, ch2.ch3 = 500, ch2.ch4 = 400,
                ch3.ch4 = 300)
  expect_equal(pairs$distance, unname(expected[paste(pairs$cell1, pairs$cell2, sep = ".")]))
  expect_equal(a$distance$distance, c(300, 400, 500))
  expect_equal(a$distance$n_pairs, c(2L, 2L, 2L))
  at_300 <- pairs$tiling[pairs$distance == 300]
  expect_equal(a$distance$mean_tiling[1L], mean(at_300))
  expect_equal(as.data.frame(a)$x, c(0, 300, 0, 300))
  expect_true("distance" %in% Brivane:::figure_names(a))
  expect_output(print(a), "Tiling coefficient against distance")

  # Positions given apart from the recording replace its own; a channel left out has none.
  b <- analyse_recording(trains, positions = data.frame(channel = c("ch4", "ch1", "ch2"),
                                                        x = c(30, 0, 40), y = 0))
  expect_equal(b$channels$x, c(0, 40, NA, 30))
  expect_equal(b$pairs$distance[b$pairs$cell1 == "ch1" & b$pairs$cell2 == "ch4"], 30)
  expect_error(analyse_recording(trains, positions = data.frame(channel = "ch1")),
               "numeric columns `x` and `y`")
})

test_that("a recording that cannot be analysed stops with a message saying why", {
  empty <- tempfile(fileext = ".csv")
  writeLines("channel,time", empty)
  cases <- list(
    list(x = tempfile(fileext = ".csv"), message = "There is no file or folder"),
    list(x = empty, message = "no spike"),
    list(x = tempfile(fileext = ".xlsx"), message = "There is no file"),
    list(x = list(), message = "no spike"),
    list(x = data.frame(t = 1), message = "`x` must be a recording"),
    list(x = list(a = c(2, 1)), message = "not in ascending order")
  )
  for (case in cases) {
    expect_error(analyse_recording(case$x), case$message, info = format(case$x))
  }
  other <- tempfile(fileext = ".xlsx")
  writeLines("x", other)
  expect_error(analyse_recording(other), "is not a recording Brivane reads")
  expect_error(analyse_recording(analysis_trains(), dt = 0), "`dt` must be a positive number")
  expect_error(analyse_recording(analysis_trains(), min_rate = -1), "`min_rate`")
})

# figures ----

test_that("every figure of an analysis draws, and a missing one says why", {
  trains <- analysis_trains(4L)
  a <- analyse_recording(positioned_recording(trains, x = c(0, 200, 0, 200),
                                              y = c(0, 0, 200, 200)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_equal(plot(a), c("raster", "map", "tiling", "distance", "channels", "correlograms",
                          "autocorrelation"))
  # Network bursts and bursts per channel, as the burst detection gives them, are drawn
  # on the raster and beside the rates.
  a$network_bursts <- structure(
    data.frame(start = c(2, 10, 11), end = c(2.3, 10.2, 11.5), n_channels = c(3L, 4L, 2L),
               n_spikes = c(9L, 12L, 5L), peak_fraction = c(0.75, 1, 0.5)), min_channels = 2L)
  a$channels$bursts_per_min <- c(1, 0, 2, 0.5)
  a$channels$share_in_bursts <- c(0.2, 0, 0.4, NA)
  expect_equal(plot(a, which = c("raster", "channels")), c("raster", "channels"))
  # The raster shows the stretch with the most network bursts.
  expect_equal(Brivane:::raster_window(a, 8), c(8, 16))
  plain <- analyse_recording(trains)
  expect_error(plot(plain, which = "distance"), "positions are unknown")
  expect_error(plot(plain, which = "heatmap"), "figures that do not exist: \"heatmap\"")
})

test_that("channel labels fit their axis: every channel, on two sides, or every k-th", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  axis_step <- Brivane:::channel_axis
  expect_equal(axis_step(c(2, 4), sprintf("ch%d", 1:12), 6), 1L)
  expect_equal(axis_step(c(2, 4), sprintf("ch%d", 1:120), 6), 1L)
  step <- axis_step(c(2, 4), sprintf("ch%d", 1:4096), 6)
  expect_gt(step, 1L)
  # Each labelled channel keeps at least a readable height on its side.
  expect_gte(2 * step * 6 / 4096 * 72 / graphics::par("ps") / 1.2, 0.5)
})

# analyse_recordings ----

test_that("a folder gives the same tables one after another and on two workers, the corrupt recording reported", {
  skip_if_not_installed("hdf5r")
  dir <- recording_folder(more = TRUE)
  # The significance draws random surrogates: each recording has a stream of its own,
  # set by the session's seed, whatever the plan.
  set.seed(5)
  sequential <- analyse_recordings(dir, n_surrogates = 19)
  parallel <- with_workers(2L, {
    # The workers load the package from the library under test.
    expect_equal(future::value(future::future(find.package("Brivane"))),
                 find.package("Brivane"))
    set.seed(5)
    analyse_recordings(dir, n_surrogates = 19)
  })
  for (what in c("recordings", "channels", "pairs")) {
    expect_identical(as.data.frame(parallel, what = what),
                     as.data.frame(sequential, what = what), info = what)
  }

  r <- as.data.frame(sequential)
  expect_equal(basename(r$path), c("broken.csv", "fifth", "first.csv", "fourth.nwb",
                                   "second.csv.gz", "third.tsv"))
  expect_match(r$error[1L], "Line 4 of .*broken\\.csv.*\"soon\" is not a")
  expect_true(all(is.na(r$error[-1L])))
  expect_true(all(is.na(r[1L, c("n_channels", "duration", "mean_rate", "tiling_mean")])))
  expect_equal(r$n_channels[-1L], c(3L, 5L, 6L, 7L, 4L))
  expect_true(all(c("path", "error", "n_channels", "duration", "mean_rate", "tiling_mean",
                    "tiling_p90") %in% names(r)))

  expect_true(all(is.finite(as.data.frame(sequential, what = "pairs")$z)))
  # Each row is the summary of the recording's own analysis.
  for (k in c(2L, 5L)) {
    one <- analyse_recording(r$path[k])
    same <- setdiff(names(summary(one)), "n_significant")
    expect_equal(unlist(r[k, same]), unlist(unclass(summary(one))[same]), info = r$path[k])
    ch <- as.data.frame(sequential, what = "channels")
    expect_equal(ch[ch$path == r$path[k], -1L], one$channels, ignore_attr = TRUE)
    pairs <- as.data.frame(sequential, what = "pairs")
    expect_equal(pairs$tiling[pairs$path == r$path[k]], one$pairs$tiling)
  }
  expect_equal(names(pairs)[1L], "path")
  expect_null(sequential$analyses)
  expect_output(print(sequential), "6 recordings: 5 analysed, 1 failed")
})

test_that("a batch keeps warnings, the analyses when asked, and leaves the pairs out when asked", {
  dir <- tempfile("recordings-")
  dir.create(dir)
  write_spikes(analysis_trains(3L), file.path(dir, "a.csv"))
  batch <- analyse_recordings(c(file.path(dir, "a.csv"), file.path(dir, "missing.csv")),
                              dt = 0.01, keep = TRUE, pairs = FALSE)
  r <- as.data.frame(batch)
  expect_match(r$error[2L], "There is no file or folder")
  expect_null(batch$pairs)
  expect_s3_class(batch$analyses[[1L]], "brivane_analysis")
  expect_equal(batch$analyses[[1L]]$settings$dt, 0.01)
  expect_equal(r$dt[1L], 0.01)
})

test_that("a folder's recordings are its spike files, NWB files and phy folders", {
  dir <- recording_folder()
  dir.create(file.path(dir, "sorted"))
  file.create(file.path(dir, "sorted", "spike_times.npy"))
  dir.create(file.path(dir, "figures"))
  writeLines("not HDF5", file.path(dir, "session.nwb"))
  paths <- Brivane:::recording_paths(dir)
  expect_equal(basename(paths), c("broken.csv", "first.csv", "second.csv.gz", "session.nwb",
                                  "sorted", "third.tsv"))
  expect_equal(Brivane:::recording_paths(paste0(dir, "/")), paths)
  # A phy folder given on its own is one recording, not a folder of them.
  expect_equal(Brivane:::recording_paths(file.path(dir, "sorted")), file.path(dir, "sorted"))
  r <- as.data.frame(analyse_recordings(paths[c(2L, 4L)]))
  expect_true(is.na(r$error[1L]))
  expect_match(r$error[2L], "session.nwb")
})

test_that("wrong settings stop the batch before any recording is read", {
  dir <- recording_folder()
  # Arguments of neither the analysis nor the burst detection.
  expect_error(analyse_recordings(dir, bins = 3), "`bins` is not")
  expect_error(analyse_recordings(dir, dt = -1), "`dt` must be a positive number")
  expect_error(analyse_recordings(dir, 0.1), "must be named")
  expect_error(analyse_recordings(tempfile()), NA)
  empty <- tempfile()
  dir.create(empty)
  expect_error(analyse_recordings(empty), "holds no recording")
})

test_that("a worker that dies costs only its own element", {
  die_on_two <- function(i) if (i == 2L) quit(save = "no", status = 1L) else i * 10
  results <- with_workers(2L, Brivane:::batch_apply(1:3, die_on_two))
  expect_equal(results[c(1L, 3L)], list(10, 30))
  expect_match(results[[2L]]$error, "The worker failed")
})

test_that("a batch reports its progress, one step a recording, from the workers too", {
  dir <- recording_folder()
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- character()
  probe <- progressr::make_progression_handler("probe", reporter = list(
    update = function(config, state, progression, ...) {
      seen <<- c(seen, sprintf("%d/%d", state$step, config$max_steps))
    }))
  with_workers(2L, progressr::with_progress(analyse_recordings(dir), handlers = probe))
  expect_equal(seen, sprintf("%d/4", 1:4))
})

test_that("NWB files and phy folders in a folder are analysed as the spike files of the same trains", {
  skip_if_not_installed("hdf5r")
  trains <- analysis_trains(4L)
  end <- max(unlist(trains))
  dir <- tempfile("formats-")
  dir.create(dir)
  write_spikes(trains, file.path(dir, "a.csv"))
  write_nwb_units(recording(trains, rec_time = end), file.path(dir, "b.nwb"))
  write_phy_folder(trains, file.path(dir, "c"))

  batch <- analyse_recordings(dir)
  r <- as.data.frame(batch)
  expect_equal(basename(r$path), c("a.csv", "b.nwb", "c"))
  expect_true(all(is.na(r$error)), info = paste(r$error, collapse = "; "))
  expect_equal(r$n_spikes, rep(sum(lengths(trains)), 3L))
  expect_equal(r$tiling_mean[2L], r$tiling_mean[1L])
  expect_equal(r$tiling_mean[3L], r$tiling_mean[1L], tolerance = 1e-9)
  pairs <- as.data.frame(batch, what = "pairs")
  expect_equal(pairs$tiling[pairs$path == r$path[3L]], pairs$tiling[pairs$path == r$path[1L]],
               tolerance = 1e-9)
})

# tables and figures of an analysis ----

test_that("every table an analysis holds turns into a data frame, times in seconds", {
  a <- analyse_recording(analysis_trains(), name = "culture")
  bin_columns <- c("bin_start", "bin_end", "bin_centre", "count")
  cases <- list(channels = list("channel", nrow(a$channels)),
                pairs = list(c("cell1", "cell2", "tiling"), nrow(a$pairs)),
                bursts = list(c("channel", "start", "end", "n_spikes"), nrow(a$bursts)),
                network_bursts = list(c("start", "end", "n_channels", "duration"),
                                      nrow(a$network_bursts)),
                activity = list(c("bin_start", "bin_end", "active"), length(a$activity$counts)),
                cross = list(bin_columns, length(a$cross$counts)),
                autocorrelation = list(bin_columns, length(a$autocorrelation$counts)))
  for (what in names(cases)) {
    df <- as.data.frame(a, what = what)
    expect_identical(class(df), "data.frame", label = what)
    expect_true(all(cases[[what]][[1]] %in% names(df)), label = what)
    expect_identical(nrow(df), cases[[what]][[2]], label = what)
  }
  expect_identical(as.data.frame(a, what = "activity")$bin_end[1L], a$settings$binwidth)
  expect_identical(as.data.frame(a, what = "bursts")$start, a$bursts$start)
  # a view the analysis lacks: a table without rows
  expect_identical(nrow(as.data.frame(a, what = "distance")), 0L)
  expect_identical(names(as.data.frame(a, what = "distance")),
                   c("distance", "mean_tiling", "n_pairs"))
  expect_error(as.data.frame(a, what = "spikes"), "should be one of")
})

test_that("plot() of an analysis refuses any argument it does not take, naming it", {
  a <- analyse_recording(analysis_trains(3L))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_error(plot(a, from = 300), "`from` is not an argument of plot() for an analysis.",
               fixed = TRUE)
  expect_error(plot(a, which = "raster", col = "red"),
               "`col` is not an argument of plot() for an analysis.", fixed = TRUE)
  expect_identical(plot(a, which = "tiling"), "tiling")
})

test_that("a batch prints through format() and summarises its recordings", {
  dir <- recording_folder()
  batch <- analyse_recordings(dir)
  expect_identical(capture.output(print(batch)), format(batch))
  r <- as.data.frame(batch)
  s <- summary(batch)
  expect_identical(c(s$recordings, s$analysed, s$failed),
                   c(nrow(r), sum(is.na(r$error)), sum(!is.na(r$error))))
  expect_identical(s$channels, sum(r$n_channels, na.rm = TRUE))
  expect_identical(s$table$max[1L], max(r$duration, na.rm = TRUE))
  expect_output(print(s), sprintf("^%d recordings \\(%d analysed, %d failed\\)", s$recordings,
                                  s$analysed, s$failed))
})
