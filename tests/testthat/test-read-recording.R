# read_recording and the recording of flat spikes ----

skip_if_not_installed("hdf5r")

test_that("the same samples give the same doubles through every reader", {
  rate <- 25000
  samples <- c(0, 1, 3, 7, 24999, 25001, 1e7, 123456789, 1234567891)
  expected <- samples / rate
  # the product with the inverse misses some of them: the check below has teeth
  expect_false(identical(samples * (1 / rate), expected))
  expect_identical(expected[7], 400)

  text <- tempfile(fileext = ".csv")
  writeLines(c("channel,time", paste0("a,", format(samples, scientific = FALSE))), text)
  from_text <- read_spikes(text, time_unit = "samples", sampling_rate = rate)
  expect_identical(from_text[["a"]], expected)
  expect_identical(from_text$sampling_rate, rate)

  dir <- tempfile("phy-")
  dir.create(dir)
  write_npy(file.path(dir, "spike_times.npy"), samples, "<u8")
  write_npy(file.path(dir, "spike_clusters.npy"), rep(4, length(samples)), "<i4")
  writeLines("sample_rate = 25000", file.path(dir, "params.py"))
  expect_identical(read_phy(dir, groups = NULL)[["4"]], expected)

  nwb <- tempfile(fileext = ".nwb")
  write_nwb_units(from_text, nwb)
  back <- read_nwb_units(nwb)
  expect_identical(back[["a"]], expected)
  expect_identical(back$sampling_rate, rate)
  expect_identical(read_recording(nwb)[["a"]], expected)
})

test_that("recording() divides samples into seconds as the readers do", {
  rate <- 25000
  samples <- c(0, 1, 3, 7, 24999, 25001, 1e7, 123456789, 1234567891)
  rec <- recording(list(a = samples), time_unit = "samples", sampling_rate = rate)
  expect_identical(rec[["a"]], samples / rate)
  expect_identical(rec$unit, "s")
})

test_that("read_recording passes its options to the reader of the file's kind", {
  ms <- tempfile(fileext = ".csv")
  writeLines(c("electrode,t", "e1,1500", "e1,2500", "e2,250"), ms)
  rec <- read_recording(ms, read = list(time_unit = "ms", channel = "electrode", time = "t",
                                        rec_time = c(0, 3)))
  expect_identical(as.list(rec), list(e1 = c(1.5, 2.5), e2 = 0.25))
  expect_identical(c(rec$end, rec$unit), c("3", "s"))
  nwb <- units_nwb(c(3, 1, 2), 3L)
  expect_error(read_recording(nwb), "are not in ascending order")
  expect_warning(sorted <- read_recording(nwb, read = list(sort = TRUE)), "have been sorted")
  expect_identical(sorted[["0"]], c(1, 2, 3))

  cases <- list(
    list("an option of another reader", ms, list(groups = NULL),
         "`groups` in `read` is not an option of read_spikes(), which takes `channel`, `time`, `time_unit`, `sampling_rate`, `sort`, `keep`, `rec_time`."),
    list("an option the NWB reader lacks", nwb, list(time_unit = "ms"),
         "`time_unit` in `read` is not an option of read_nwb_units(), which takes `sort`."),
    list("a deprecated argument", ms, list(end = 3), "`end` in `read` is not an option of read_spikes()"),
    list("an unnamed option", ms, list("ms"), "Every option in `read` needs a name"),
    list("an option twice", ms, list(sort = TRUE, sort = FALSE), "`read` gives the option `sort` twice."),
    list("not a list", ms, c(time_unit = "ms"), "`read` must be a list of reader options")
  )
  for (case in cases) {
    expect_error(read_recording(case[[2]], read = case[[3]]), case[[4]], fixed = TRUE,
                 label = case[[1]])
  }
})

test_that("flat spikes become a recording with every channel, in order, or an error naming the spike", {
  spikes_recording <- Brivane:::spikes_recording
  expect_warning(rec <- spikes_recording(c(5, 1, 2, 3), c(2L, 1L, 2L, 1L), c("a", "b", "silent"),
                                          "ms", label = "'f'", spike_data = data.frame(amp = 1:4),
                                          sort = TRUE),
                 "The times of 1 channel of 'f' \\('b'\\) were not in ascending order")
  expect_identical(as.list(rec), list(a = c(1, 3) / 1000, b = c(2, 5) / 1000, silent = numeric()))
  expect_identical(rec$spike_data$amp, c(2L, 4L, 3L, 1L))
  expect_identical(c(rec$start, rec$end, rec$unit), c("0", "0.005", "s"))
  expect_error(spikes_recording(c(5, 1), c(1L, 1L), "a", label = "'f'",
                                locate = function(r) paste("line", r + 1)),
               "The times of channel 'a' in 'f' are not in ascending order: line 3 (1) comes after line 2 (5). Give `sort = TRUE` to sort them.",
               fixed = TRUE)
  cases <- list(
    list("no spike, no end", list(numeric(), integer(), "a"),
         "'f' holds no spike, so the recording's end is unknown."),
    list("an end before the start", list(1, 1L, "a", rec_time = c(2, 1)),
         "The recording of 'f' would end (1) before it starts (2)."),
    list("an end before the first spike", list(-3, 2L, c("silent", "a"), rec_time = c(NA, -4)),
         "The recording of 'f' would end (-4) before its first spike."),
    list("a start after the last spike", list(3, 1L, "a", rec_time = c(4, NA)),
         "The recording of 'f' would start (4) after its last spike."),
    list("a spike after the end", list(c(1, 9), c(1L, 1L), "a", rec_time = c(0, 5)),
         "Spike 2 of 'f': channel 'a' has a spike at 9, outside the recording (0 to 5)."),
    list("samples without a rate", list(1, 1L, "a", "samples"),
         "The times of 'f' are in samples: give `sampling_rate`")
  )
  for (case in cases) {
    expect_error(do.call(spikes_recording, c(case[[2]], label = "'f'")), case[[3]], fixed = TRUE,
                 label = case[[1]])
  }
})
