# read_nwb_units and write_nwb_units ----

skip_if_not_installed("hdf5r")

# An NWB file as other writers make it, with hdf5r calls alone: three units (ids 10, 20,
# 30; unit 20 without spikes), the index in uint8, ragged observation intervals, and
# electrodes with positions in x and y only.
foreign_nwb <- function(path, with_units = TRUE) {
  h5 <- hdf5r::H5File$new(path, mode = "w")
  on.exit(h5$close_all())
  text <- hdf5r::H5T_STRING$new(size = Inf)
  scalar <- hdf5r::H5S$new("scalar")
  attr <- function(obj, name, value) obj$create_attr(name, robj = value, dtype = text, space = scalar)
  attr(h5, "nwb_version", "2.6.0")
  attr(h5, "neurodata_type", "NWBFile")
  for (g in c("acquisition", "analysis", "processing", "stimulus", "general",
              "general/extracellular_ephys")) h5$create_group(g)
  el <- h5$create_group("general/extracellular_ephys/electrodes")
  el$create_dataset("id", robj = 0:3, chunk_dims = NULL)
  el$create_dataset("x", robj = c(1.5, 2.5, 3.5, 4.5), chunk_dims = NULL)
  el$create_dataset("y", robj = c(-1, -2, -3, -4), chunk_dims = NULL)
  if (!with_units) {
    h5$create_group("processing/ecephys")
    return(invisible(path))
  }
  u <- h5$create_group("units")
  attr(u, "neurodata_type", "Units")
  u$create_dataset("id", robj = c(10L, 20L, 30L), chunk_dims = NULL)
  u$create_dataset("spike_times", robj = c(0.25, 1.5, 7, 2, 2.5), chunk_dims = NULL)
  u$create_dataset("spike_times_index", robj = c(3L, 3L, 5L),
                   dtype = hdf5r::h5types$H5T_STD_U8LE, chunk_dims = NULL)
  u$create_dataset("obs_intervals", robj = rbind(c(0, 5, 0, 1), c(4, 8, 8, 9)), chunk_dims = NULL)
  u$create_dataset("obs_intervals_index", robj = c(2L, 3L, 4L),
                   dtype = hdf5r::h5types$H5T_STD_U8LE, chunk_dims = NULL)
  region <- u$create_dataset("electrodes", robj = c(2L, 0L, 3L, 1L), chunk_dims = NULL)
  region$create_attr("table", robj = h5$create_reference(name = "general/extracellular_ephys/electrodes"),
                     space = scalar)
  u$create_dataset("electrodes_index", robj = c(2L, 3L, 4L),
                   dtype = hdf5r::h5types$H5T_STD_U8LE, chunk_dims = NULL)
  invisible(path)
}

test_that("read_nwb_units reads a units table written by other tools", {
  rec <- read_nwb_units(foreign_nwb(tempfile(fileext = ".nwb")))
  expect_identical(names(rec), c("10", "20", "30"))
  expect_identical(as.list(rec), list(`10` = c(0.25, 1.5, 7), `20` = numeric(), `30` = c(2, 2.5)))
  expect_identical(c(rec$start, rec$end), c(0, 9))
  expect_identical(rec$unit, "s")
  # the observation intervals, with unit 10's gap from 4 to 5 s, are kept beside the
  # recording, whose extent runs over every interval
  expect_identical(attr(rec, "obs_intervals"),
                   data.frame(unit = c("10", "10", "20", "30"), start = c(0, 5, 0, 1),
                              end = c(4, 8, 8, 9)))
  # each unit's first electrode
  expect_identical(rec$channels$x, c(3.5, 4.5, 2.5))
  expect_identical(rec$channels$y, c(-3, -4, -2))
})

test_that("write_nwb_units writes a file that reads back as the recording", {
  rec <- recording(list(ch12 = c(0.5, 1.25, 2), ch13 = numeric(), `ch 21` = c(0.125, 2.875)),
                   rec_time = c(0, 3), x = c(0, 200, 400), y = c(100, 100, 300),
                   group = c("good", NA, "mua"), sampling_rate = 25000)
  path <- tempfile(fileext = ".nwb")
  expect_identical(write_nwb_units(rec, path, session_description = "a test"), path)
  back <- read_nwb_units(path)
  expect_identical(as.list(back), as.list(rec))
  expect_identical(c(back$start, back$end, back$sampling_rate), c(0, 3, 25000))
  expect_identical(back$channels, rec$channels[c("name", "group", "x", "y")])
  # times given in milliseconds or samples are held, and written, in seconds
  ms <- recording(list(a = c(500, 1500)), rec_time = 2, time_unit = "ms")
  write_nwb_units(ms, path)
  expect_identical(read_nwb_units(path)[["a"]], c(0.5, 1.5))
  samples <- recording(list(a = c(100, 300)), rec_time = 4, time_unit = "samples",
                       sampling_rate = 100)
  write_nwb_units(samples, path)
  expect_identical(read_nwb_units(path)[["a"]], c(1, 3))
  # the example recording
  ex <- example_trains()
  write_nwb_units(ex, path)
  expect_identical(as.list(read_nwb_units(path)), as.list(ex))
})

test_that("the file has what NWB 2 readers look for", {
  path <- tempfile(fileext = ".nwb")
  write_nwb_units(recording(list(a = c(1, 2), b = 3), rec_time = 4, x = c(0, 1), y = c(0, 1)), path,
                  identifier = "session-1", session_start_time = as.POSIXct("2024-06-11 09:30:00", tz = "UTC"))
  h5 <- hdf5r::H5File$new(path, mode = "r")
  on.exit(h5$close_all())
  at <- function(obj, name) obj$attr_open(name)$read()
  expect_identical(at(h5, "nwb_version"), "2.7.0")
  expect_identical(at(h5, "neurodata_type"), "NWBFile")
  expect_identical(at(h5, "namespace"), "core")
  for (g in c("acquisition", "analysis", "processing", "stimulus/presentation",
              "stimulus/templates", "general")) {
    expect_true(h5$exists(g), label = g)
  }
  expect_identical(h5[["identifier"]]$read(), "session-1")
  expect_identical(h5[["session_start_time"]]$read(), "2024-06-11T09:30:00.000000+00:00")
  expect_identical(h5[["timestamps_reference_time"]]$read(), "2024-06-11T09:30:00.000000+00:00")
  expect_match(h5[["file_create_date"]]$read(), "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:")
  expect_true(h5$exists("session_description"))
  units <- h5[["units"]]
  expect_identical(at(units, "neurodata_type"), "Units")
  expect_identical(at(units, "colnames"), c("spike_times", "obs_intervals", "electrodes", "unit_name"))
  typed <- list(list(h5, "core"), list(units, "core"), list(units[["id"]], "hdmf-common"),
                list(units[["spike_times"]], "hdmf-common"),
                list(units[["spike_times_index"]], "hdmf-common"),
                list(units[["electrodes"]], "hdmf-common"),
                list(h5[["general/extracellular_ephys/electrodes"]], "hdmf-common"),
                list(h5[["general/extracellular_ephys/array"]], "core"),
                list(h5[["general/devices/array"]], "core"))
  ids <- character()
  for (t in typed) {
    expect_identical(at(t[[1]], "namespace"), t[[2]])
    ids <- c(ids, at(t[[1]], "object_id"))
  }
  expect_true(all(grepl("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$", ids)))
  expect_false(anyDuplicated(ids) > 0)
  expect_identical(at(units[["spike_times_index"]], "neurodata_type"), "VectorIndex")
  target <- at(units[["spike_times_index"]], "target")$dereference(obj = h5)[[1]]
  expect_identical(target$get_obj_name(), "/units/spike_times")
  expect_identical(as.double(units[["spike_times_index"]]$read()), c(2, 3))
  expect_identical(at(units[["electrodes"]], "neurodata_type"), "DynamicTableRegion")
  expect_identical(h5[["general/extracellular_ephys/electrodes/group_name"]]$read(), c("array", "array"))
  expect_true(h5[["general/extracellular_ephys/array"]]$link_exists("device"))
})

test_that("the session's start, the zero of every time, is written to the microsecond", {
  path <- tempfile(fileext = ".nwb")
  written <- function(time) {
    write_nwb_units(list(a = 1), path, session_start_time = time)
    h5 <- hdf5r::H5File$new(path, mode = "r")
    on.exit(h5$close_all())
    c(h5[["session_start_time"]]$read(), h5[["timestamps_reference_time"]]$read())
  }
  cases <- list(
    # a millisecond is not a whole number of seconds in binary: it must not be cut below
    list("2024-06-11 07:08:09.123", "UTC", "2024-06-11T07:08:09.123000+00:00"),
    list("2024-06-11 07:08:09.1234567", "UTC", "2024-06-11T07:08:09.123457+00:00"),
    list("2024-06-11 07:08:09.9999996", "UTC", "2024-06-11T07:08:10.000000+00:00"),
    list("2024-12-31 23:59:59.9999999", "UTC", "2025-01-01T00:00:00.000000+00:00"),
    list("2024-06-11 07:08:09.5", "Europe/Paris", "2024-06-11T07:08:09.500000+02:00"),
    list("1969-12-31 23:59:58.75", "UTC", "1969-12-31T23:59:58.750000+00:00")
  )
  for (case in cases) {
    time <- as.POSIXct(case[[1]], tz = case[[2]])
    text <- written(time)
    expect_identical(text, rep(case[[3]], 2L), label = case[[1]])
    # read back, it is the time given, to the microsecond
    back <- as.POSIXct(sub(":(..)$", "\\1", text[1L]), format = "%Y-%m-%dT%H:%M:%OS%z", tz = "UTC")
    expect_lt(abs(as.double(back) - as.double(time)), 0.5e-6 + 1e-7, label = case[[1]])
  }
})

test_that("a file without units, or not HDF5, is an error naming it", {
  no_units <- foreign_nwb(tempfile(fileext = ".nwb"), with_units = FALSE)
  expect_error(read_nwb_units(no_units),
               "has no units table (no group /units): it holds no sorted spikes.", fixed = TRUE)
  text <- tempfile(fileext = ".nwb")
  writeLines("channel,time", text)
  expect_error(read_nwb_units(text), "is not an HDF5 file, so not an NWB file.", fixed = TRUE)
  broken <- units_nwb(c(1, 2, 3), c(2L, 4L))
  expect_error(read_nwb_units(broken), "does not partition its 3 spike times")
  unsorted <- units_nwb(c(3, 1, 2), 3L)
  expect_error(read_nwb_units(unsorted),
               "The times of unit '0' in .* are not in ascending order: spike 2 \\(1\\) comes after spike 1 \\(3\\)")
  expect_warning(rec <- read_nwb_units(unsorted, sort = TRUE), "have been sorted")
  expect_identical(rec[["0"]], c(1, 2, 3))
  expect_error(read_nwb_units(tempdir()), "is a folder, not a file")
  expect_error(write_nwb_units(list(a = 1), ""), "`file` is empty")
})

test_that("a units table that cannot give a recording is an error naming the file and why", {
  cases <- list(
    list("NaN in the index", units_nwb(c(1, 2, 3), c(1, NaN, 3)),
         "The spike_times_index of %s holds NaN at position 2: each entry is the number of spike times up to the end of its unit, a whole number."),
    list("a fraction in the index", units_nwb(c(1, 2, 3), c(1.5, 3)),
         "The spike_times_index of %s holds 1.5 at position 1"),
    # 2.5 would give the third spike to both units
    list("a fraction inside the index", units_nwb(1:5, c(2.5, 5)),
         "The spike_times_index of %s holds 2.5 at position 1: each entry is the number of spike times up to the end of its unit, a whole number."),
    list("an index that falls", units_nwb(1:5, c(3L, 2L, 5L)),
         "The spike_times_index of %s does not partition its 5 spike times: it falls from 3 to 2 at position 2."),
    list("an index beyond the spikes", units_nwb(1:5, c(2L, 7L, 5L)),
         "The spike_times_index of %s does not partition its 5 spike times: it holds 7 at position 2, beyond their number."),
    list("an index below 0", units_nwb(1:5, c(-1L, 5L)),
         "The spike_times_index of %s does not partition its 5 spike times: it holds -1 at position 1, below 0."),
    list("an index short of the spikes", units_nwb(1:5, c(2L, 4L)),
         "The spike_times_index of %s does not partition its 5 spike times: its last entry (position 2) is 4: it must rise to their number."),
    list("an interval index that falls", units_nwb(c(1, 2), c(1L, 2L), obs = rbind(c(0, 0, 5), c(4, 9, 9)),
                                                   obs_index = c(2L, 1L)),
         "The obs_intervals_index of %s does not partition its 3 observation intervals: it falls from 2 to 1 at position 2."),
    list("an interval index with a fraction", units_nwb(c(1, 2), c(1L, 2L), obs = rbind(c(0, 0, 5), c(4, 9, 9)),
                                                        obs_index = c(1.5, 3)),
         "The obs_intervals_index of %s holds 1.5 at position 1: each entry is the number of observation intervals up to the end of its unit"),
    list("intervals without their owners", units_nwb(c(1, 2), c(1L, 2L), obs = rbind(c(0, 0, 5), c(4, 9, 9))),
         "The obs_intervals of %s hold 3 intervals for 2 units and no obs_intervals_index says whose they are."),
    list("a spike in a gap between intervals", units_nwb(c(1, 5, 7), 3L, obs = rbind(c(0, 6), c(2, 8)),
                                                         obs_index = 2L, names = "u1"),
         "Unit 'u1' of %s has a spike at 5 s, outside its observation intervals (0 to 2 s, 6 to 8 s)."),
    list("a spike outside its own unit's interval", units_nwb(c(7, 1), c(1L, 2L), obs = rbind(c(0, 6), c(2, 8)),
                                                              obs_index = 1:2, names = c("u1", "u2")),
         "Unit 'u1' of %s has a spike at 7 s, outside its observation intervals (0 to 2 s)."),
    list("a spike of a unit without intervals", units_nwb(c(1, 7), c(1L, 2L), obs = rbind(0, 8),
                                                          obs_index = c(0L, 1L), names = c("u1", "u2")),
         "Unit 'u1' of %s has a spike at 1 s, outside its observation intervals (none)."),
    list("no unit and no interval", units_nwb(numeric(), integer()),
         "The units table of %s holds no spike and no obs_intervals, so the recording's end is unknown."),
    list("units without spikes and no interval", units_nwb(numeric(), c(0L, 0L)),
         "The units table of %s holds no spike and no obs_intervals"),
    list("spike times but no unit", units_nwb(c(1, 2), integer()),
         "The units table of %s has 2 spike times but no unit in its spike_times_index."),
    list("an interval backwards, by its index", units_nwb(c(1, 2, 3), c(1L, 3L),
                                                        obs = rbind(c(0, 0, 5), c(4, 9, 1)),
                                                        obs_index = c(1L, 3L),
                                                        names = c("u1", "u2")),
         "The obs_intervals of %s run backwards: interval 3 (of unit 'u2') ends at 1 s, before it starts (5 s)."),
    list("an interval backwards, one a unit", units_nwb(c(1, 2, 3), 3L, obs = rbind(5, 0)),
         "The obs_intervals of %s run backwards: interval 1 (of unit '0') ends at 0 s, before it starts (5 s)."),
    list("an infinite interval", units_nwb(1, 1L, obs = rbind(0, Inf)),
         "The obs_intervals of %s are not pairs of start and end times."),
    list("a spike outside the intervals", units_nwb(c(1, 12), 2L, obs = rbind(0, 10)),
         "Spike 2 of %s: unit '0' has a spike at 12, outside the recording (0 to 10).")
  )
  for (case in cases) {
    expect_error(read_nwb_units(case[[2]]), sprintf(case[[3]], paste0("'", case[[2]], "'")),
                 fixed = TRUE, label = case[[1]])
  }
  # silent units with their observation intervals make a recording
  rec <- read_nwb_units(units_nwb(numeric(), c(0L, 0L), obs = rbind(c(0, 1), c(5, 6))))
  expect_identical(c(rec$start, rec$end, length(rec)), c(0, 6, 2))
  expect_identical(attr(rec, "obs_intervals")$unit, c("0", "1"))
  # a file without intervals gives no attribute
  expect_null(attr(read_nwb_units(units_nwb(c(1, 2), 2L)), "obs_intervals"))
})

test_that("a recording without channels is refused before anything is written", {
  path <- tempfile(fileext = ".nwb")
  expect_error(write_nwb_units(recording(list(), rec_time = 1), path),
               "`x` has no channels: an NWB units table needs at least one unit", fixed = TRUE)
  expect_false(file.exists(path))
})
