# recording(): the class ----

small_recording <- function() {
  recording(list(a = c(0.5, 1.2, 3), b = numeric(), c = 2.25, d = c(0.1, 3.9)), rec_time = 4,
            x = c(0, 200, 400, 600), y = 100, group = c("good", "mua", "good", "noise"))
}

test_that("a recording keeps its channels, silent ones included, its extent and its data", {
  rec <- small_recording()
  expect_s3_class(rec, "brivane_recording")
  expect_identical(length(rec), 4L)
  expect_identical(names(rec), c("a", "b", "c", "d"))
  expect_identical(lengths(rec), c(a = 3L, b = 0L, c = 1L, d = 2L))
  expect_identical(rec[["a"]], c(0.5, 1.2, 3))
  expect_identical(rec[["b"]], numeric())
  expect_identical(rec[[3]], 2.25)
  expect_identical(rec$d, c(0.1, 3.9))
  expect_null(rec$z)
  expect_identical(recording(list(end = 1, a = 2))$end, 2)
  expect_identical(c(rec$start, rec$end), c(0, 4))
  expect_identical(rec$unit, "s")
  expect_identical(rec$channels$y, rep(100, 4))
  expect_identical(rec$channels$group, c("good", "mua", "good", "noise"))
  expect_identical(rec$layout$rec_time, c(0, 4))
  expect_identical(rec$layout$spikes, c(0.5, 1.2, 3, 2.25, 0.1, 3.9))
  expect_identical(vapply(rec, length, 1L), c(a = 3L, b = 0L, c = 1L, d = 2L))
  expect_identical(unlist(rec, use.names = FALSE), rec$layout$spikes)
  expect_silent(Brivane:::validate_recording(rec))
  # unnamed trains are numbered; integer times become doubles; the extent defaults
  rec <- recording(list(1:3, 5L))
  expect_identical(names(rec), c("1", "2"))
  expect_identical(rec[["2"]], 5)
  expect_identical(c(rec$start, rec$end), c(0, 5))
  expect_identical(c(recording(list(a = c(-2, 1)))$start), -2)
})

test_that("recording() refuses what a recording cannot hold", {
  cases <- list(
    list("a spike after the end", list(list(a = c(1, 5)), end = 4),
         "`trains[[\"a\"]]` has a spike at 5, after the recording's end (4)."),
    list("a spike before the start", list(list(a = 1, b = c(0.5, 2)), start = 1),
         "`trains[[\"b\"]]` has a spike at 0.5, before the recording's start (1)."),
    list("an end before the start", list(list(a = 1), start = 2, end = 1),
         "The recording must end after it starts: `end` (1) is not after `start` (2)."),
    list("no spikes and no end", list(list(a = numeric())),
         "The trains hold no spike, so the recording's end is unknown: give `end`."),
    list("a name twice", list(list(a = 1, a = 2)), "The channel name 'a' appears twice in `trains`."),
    list("an empty name", list(stats::setNames(list(1, 2), c("a", ""))),
         "Every channel of `trains` needs a name: channel 2 has none."),
    list("an unknown unit", list(list(a = 1), time_unit = "min"),
         "`time_unit` must be one of \"s\", \"ms\", \"us\", \"samples\", not \"min\"."),
    list("a sampling rate of 0", list(list(a = 1), sampling_rate = 0),
         "`sampling_rate` must be a positive number, not 0."),
    list("positions of the wrong length", list(list(a = 1, b = 2), x = 1:3),
         "`x` must have one value per channel (2), not 3."),
    list("positions as text", list(list(a = 1), x = "left"),
         "`x`, the channels' positions in µm, must be numeric, not a character vector."),
    list("unnamed channel data", list(list(a = 1), c(0, 2), "s", NULL, 5),
         "The per-channel data in `...` must be named"),
    list("a train out of order", list(list(a = c(2, 1))),
         "`trains[[\"a\"]]` is not in ascending order"),
    list("not a list", list(1:3), "`trains` must be a list of numeric vectors")
  )
  for (case in cases) {
    expect_error(do.call(recording, case[[2]]), case[[3]], fixed = TRUE, label = case[[1]])
  }
})

test_that("subsets keep the extent and the channels' data, by position, name or TRUE/FALSE", {
  rec <- small_recording()
  for (i in list(c(1, 3), c("a", "c"), c(TRUE, FALSE, TRUE, FALSE), -c(2, 4))) {
    part <- rec[i]
    expect_identical(names(part), c("a", "c"))
    expect_identical(c(part$start, part$end), c(0, 4))
    expect_identical(part$layout$rec_time, c(0, 4))
    expect_identical(part$channels$x, c(0, 400))
    expect_identical(part$layout$spikes, c(0.5, 1.2, 3, 2.25))
    expect_silent(Brivane:::validate_recording(part))
  }
  expect_identical(names(rec[c("d", "a")]), c("d", "a"))
  expect_identical(length(rec[integer()]), 0L)
  expect_error(rec["z"], "The recording has no channel 'z'.", fixed = TRUE)
  expect_error(rec[[5]], "Channels are selected by positions from 1 to 4", fixed = TRUE)
  expect_error(rec[["z"]], "The recording has no channel 'z'.", fixed = TRUE)
  expect_error(rec[c(TRUE, FALSE)], "needs one value per channel (4)", fixed = TRUE)
  renamed <- rec
  names(renamed) <- c("w", "x", "y", "z")
  expect_identical(renamed[["z"]], c(0.1, 3.9))
  expect_identical(renamed$channels$name, c("w", "x", "y", "z"))
  expect_error(names(renamed) <- c("a", "a", "b", "c"), "appears twice")
})

test_that("the long form gives the recording back, silent channels included", {
  rec <- small_recording()
  df <- as.data.frame(rec)
  expect_identical(names(df), c("channel", "time"))
  expect_identical(levels(df$channel), c("a", "b", "c", "d"))
  expect_identical(as.character(df$channel), rep(c("a", "c", "d"), c(3, 1, 2)))
  back <- recording(df, rec_time = 4)
  expect_identical(as.list(back), as.list(rec))
})

test_that("a window holds the spikes within it and has its extent", {
  rec <- small_recording()
  w <- window(rec, 1, 3)
  expect_identical(c(w$start, w$end), c(1, 3))
  expect_identical(as.list(w), list(a = c(1.2, 3), b = numeric(), c = 2.25, d = numeric()))
  expect_identical(w$channels, rec$channels)
  expect_silent(Brivane:::validate_recording(w))
  expect_identical(as.list(window(rec)), as.list(rec))
  expect_error(window(rec, 3, 1), "must end after it starts")
})

test_that("print and summary say what the recording holds", {
  rec <- small_recording()
  expect_output(print(rec), "Recording: 4 channels (1 silent), 6 spikes, 0 to 4 s", fixed = TRUE)
  expect_output(print(rec), "Channel data: x, y, group", fixed = TRUE)
  s <- summary(rec)
  expect_identical(s$spikes, 6)
  expect_identical(s$per_channel$rate, c(0.75, 0, 0.25, 0.5))
  expect_output(print(s), "Firing rate: 0.375 Hz per channel on average, from 0 (b) to 0.75 (a)",
                fixed = TRUE)
  ms <- recording(list(a = c(100, 200)), rec_time = c(0, 1), time_unit = "ms")
  expect_identical(summary(ms)$per_channel$rate, 2)
  expect_error(recording(list(a = 1), time_unit = "samples"), "need `sampling_rate`")
})

test_that("a window keeps the spikes on both of its edges and none beyond them", {
  rec <- recording(list(a = c(0.5, 1, 1.5, 2, 2.5, 3), b = c(1, 2), c = 1.75))
  none <- numeric()
  cases <- list(
    list("both edges on spikes", c(1, 2), list(a = c(1, 1.5, 2), b = c(1, 2), c = 1.75)),
    list("edges between spikes", c(0.75, 1.9), list(a = c(1, 1.5), b = 1, c = 1.75)),
    list("the start on a channel's last spike but one", c(2.5, 2.9), list(a = 2.5, b = none, c = none)),
    list("the start on the first spike", c(0.5, 0.9), list(a = 0.5, b = none, c = none)),
    list("the end on the last spike", c(2.75, 3), list(a = 3, b = none, c = none))
  )
  for (case in cases) {
    w <- window(rec, case[[2]][1], case[[2]][2])
    expect_identical(as.list(w), case[[3]], label = case[[1]])
  }
})

test_that("the firing rate is in spikes per second whatever the unit of the times", {
  # a file of times in microseconds, its unit and extent in its header
  path <- tempfile(fileext = ".csv")
  writeLines(c("# brivane spike times 1", "# unit: us", "# start: 0", "# end: 1000000",
               "time,channel", "200000,a", "600000,a", "1000000,a", "500000,b"), path)
  s <- summary(read_spikes(path))
  expect_equal(s$per_channel$rate, c(3, 1))
  expect_equal(s$mean_rate, 2)
})

# A recording edited on the list beneath it, past its own `$<-`.
taken_apart <- function(rec, edit) structure(edit(unclass(rec)), class = class(rec))

test_that("validate_recording() finds a recording taken apart", {
  rec <- small_recording()
  broken <- taken_apart(rec, function(x) { x$layout$spikes[1] <- 9; x })
  expect_error(Brivane:::validate_recording(broken), "layout does not match its trains")
  broken <- taken_apart(rec, function(x) { x$end <- 3; x })
  expect_error(Brivane:::validate_recording(broken), "does not hold its extent")
  broken <- taken_apart(rec, function(x) { x$channels <- x$channels[1:2, ]; x })
  expect_error(Brivane:::validate_recording(broken), "one row per channel")
})

test_that("a layout edited by hand never reaches a native routine", {
  rec <- small_recording()
  edits <- list(
    "a count far too large" = function(x) { x$layout$counts[1] <- 200000000L; x },
    "a negative count" = function(x) { x$layout$counts[1:2] <- c(4L, -1L); x },
    "counts as doubles" = function(x) { x$layout$counts <- as.double(x$layout$counts); x },
    "a first position moved" = function(x) { x$layout$first[2] <- 0L; x },
    "a spike gone" = function(x) { x$layout$spikes <- x$layout$spikes[-1]; x },
    "a train gone" = function(x) { x$layout$trains <- x$layout$trains[-1]; x }
  )
  for (label in names(edits)) {
    broken <- taken_apart(rec, edits[[label]])
    for (call in list(function() spike_counts(broken, 0.5), function() tiling_matrix(broken, 0.1),
                      function() correlation_index(broken, 0.1),
                      function() autocorrelation(broken, 1, 10))) {
      expect_error(call(), "taken apart", label = label)
    }
  }
})

test_that("replacing channels keeps the recording whole, or refuses", {
  rec <- small_recording()
  rec$a <- c(1, 2)
  expect_identical(rec[["a"]], c(1, 2))
  expect_identical(tiling_matrix(rec, 0.1), tiling_matrix(as.list(rec), 0.1, rec_time = c(0, 4)))
  rec[["b"]] <- 3.5
  rec[[3]] <- c(0.25, 0.5)
  expect_identical(lengths(rec), c(a = 2L, b = 1L, c = 2L, d = 2L))
  expect_identical(c(rec$start, rec$end), c(0, 4))
  rec[c("a", "d")] <- list(numeric(), 4)
  expect_identical(as.list(rec)[c("a", "d")], list(a = numeric(), d = 4))
  expect_silent(Brivane:::validate_recording(rec))
  rec$e <- 1
  expect_identical(names(rec), c("a", "b", "c", "d", "e"))
  expect_identical(nrow(rec$channels), 5L)
  rec$e <- NULL
  expect_identical(names(rec), c("a", "b", "c", "d"))
  expect_silent(Brivane:::validate_recording(rec))
  refused <- list(
    list(function(r) { r$a <- c(2, 1); r }, "is not in ascending order"),
    list(function(r) { r$a <- 5; r }, "after the recording's end"),
    list(function(r) { r$start <- 1; r }, "`start` cannot be replaced"),
    list(function(r) { r$layout <- NULL; r }, "`layout` cannot be replaced"),
    list(function(r) { r[1:2] <- list(1); r }, "give one train per channel"),
    list(function(r) { r$channels <- r$channels[1:2, ]; r }, "one row per channel"),
    list(function(r) { names(r) <- c("a", "a", "b", "c"); r }, "appears twice"),
    list(function(r) r[c(1, 1)], "selected twice")
  )
  for (case in refused) expect_error(case[[1]](rec), case[[2]], fixed = TRUE)
})

# recordings in every statistic ----

test_that("the layout is built once, with the recording, and reused", {
  rec <- small_recording()
  layout <- Brivane:::train_layout(rec)
  expect_identical(data.table::address(layout$spikes), data.table::address(rec$layout$spikes))
  expect_null(Brivane:::train_layout(rec, extent = FALSE)$rec_time)
  expect_warning(other <- Brivane:::train_layout(rec, rec_time = c(0, 2)), "3 spikes outside")
  expect_identical(other$spikes, c(0.5, 1.2, 0.1))
})

test_that("every statistic takes a recording, with its extent as the default", {
  set.seed(71)
  trains <- stats::setNames(lapply(1:5, function(i) random_train(3, 20, digits = 3)),
                            letters[1:5])
  trains$c <- numeric()
  rec <- recording(trains, rec_time = 25)
  rt <- c(0, 25)
  a <- trains$a
  b <- trains$b
  cases <- list(
    list("correlation_index", correlation_index(rec, dt = 0.05),
         correlation_index(trains, dt = 0.05, rec_time = rt)),
    list("tiling_matrix", tiling_matrix(rec, dt = 0.05),
         tiling_matrix(trains, dt = 0.05, rec_time = rt)),
    list("coincidence_flags", coincidence_flags(a, rec, dt = 0.05),
         coincidence_flags(a, trains, dt = 0.05)),
    list("autocorrelation", autocorrelation(rec, max_lag = 1, nbins = 10),
         autocorrelation(trains, max_lag = 1, nbins = 10)),
    list("spike_counts", spike_counts(rec, binwidth = 1),
         spike_counts(trains, binwidth = 1, rec_time = rt)),
    list("active_cells", active_cells(rec, binwidth = 1),
         active_cells(trains, binwidth = 1, rec_time = rt)),
    list("coincidence_count", coincidence_count(rec[["a"]], rec[["b"]], dt = 0.05),
         coincidence_count(a, b, dt = 0.05)),
    list("tiling_coefficient", tiling_coefficient(rec[["a"]], rec[["b"]], 0.05, c(rec$start, rec$end)),
         tiling_coefficient(a, b, 0.05, rt)),
    list("cross_correlation", cross_correlation(rec[["a"]], rec[["b"]], 0.5, 10),
         cross_correlation(a, b, 0.5, 10))
  )
  for (case in cases) expect_identical(case[[2]], case[[3]], label = case[[1]])
  path <- tempfile(fileext = ".csv")
  write_spikes(rec, path)
  expect_identical(as.list(read_spikes(path)), as.list(rec))
  # what a recording is for: a subset's statistics are the whole's
  m <- tiling_matrix(rec, dt = 0.05)
  expect_identical(tiling_matrix(rec[c("a", "b", "d")], dt = 0.05), m[c("a", "b", "d"), c("a", "b", "d")])
  expect_identical(correlation_index(rec[2:4], dt = 0.05),
                   correlation_index(rec, dt = 0.05)[2:4, 2:4])
  expect_false(identical(tiling_matrix(trains[c("a", "b", "d")], dt = 0.05),
                         m[c("a", "b", "d"), c("a", "b", "d")]))
})

test_that("the burst, surrogate and lag functions take a recording too", {
  rec <- example_trains()[1:6]
  expect_s3_class(detect_bursts(rec), "brivane_bursts")
  expect_s3_class(network_bursts(rec), "brivane_network_bursts")
  expect_s3_class(surrogates(rec, 1, seed = 1)[[1]], "brivane_recording")
  expect_s3_class(pair_significance(rec[1:3], dt = 0.005, n_surrogates = 5, seed = 1), "brivane_significance")
  lags <- tiling_lags(rec, dt = 0.005, lags = c(-0.01, 0, 0.01))
  expect_identical(tiling_lags(rec[1:3], dt = 0.005, lags = c(-0.01, 0, 0.01))[1:3, 1:3, ],
                   lags[1:3, 1:3, ])
})

# one rule for time ----

test_that("a recording given in s, ms or samples gives the same statistics, all in seconds", {
  set.seed(17)
  rate <- 25000
  # times on the sample grid, so that each unit holds them exactly
  samples <- lapply(stats::setNames(1:5, paste0("ch", 1:5)), function(i) {
    sort(unique(round(stats::runif(150, 0, 60) * rate)))
  })
  given <- list(
    s = recording(lapply(samples, function(t) t / rate), rec_time = c(0, 60)),
    ms = recording(lapply(samples, function(t) t / (rate / 1000)), rec_time = c(0, 60),
                   time_unit = "ms"),
    samples = recording(samples, rec_time = c(0, 60), time_unit = "samples",
                        sampling_rate = rate)
  )
  stats <- function(rec) {
    list(tiling = as.matrix(tiling_matrix(rec, dt = 0.005)),
         correlation_index = as.matrix(correlation_index(rec, dt = 0.005)),
         counts = as.matrix(spike_counts(rec, binwidth = 0.5)),
         active = active_cells(rec, binwidth = 0.5)$counts,
         bursts = as.data.frame(detect_bursts(rec, params = list(min_spikes = 2)))[
           c("channel", "start", "end", "n_spikes")],
         significance = as.data.frame(pair_significance(rec, dt = 0.005, n_surrogates = 9,
                                                        seed = 3))[c("observed", "p")],
         analysis = summary(analyse_recording(rec))[c("mean_rate", "tiling_mean", "duration",
                                                     "n_bursts")])
  }
  reference <- stats(given$s)
  expect_identical(given$samples[["ch1"]], samples$ch1 / rate)
  for (unit in c("ms", "samples")) {
    expect_identical(c(given[[unit]]$start, given[[unit]]$end), c(0, 60), label = unit)
    expect_equal(stats(given[[unit]]), reference, tolerance = 1e-12, label = unit)
  }
})
