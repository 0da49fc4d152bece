# folders and sample sheets ----

test_that("nested folders keep recordings of one name apart; notes and reports are left out, with a message", {
  dir <- tempfile("experiment-")
  for (day in c("day1", "day2")) dir.create(file.path(dir, day), recursive = TRUE)
  write_spikes(analysis_trains(4L, seed = 1L), file.path(dir, "day1", "a.csv"))
  write_spikes(analysis_trains(5L, seed = 2L), file.path(dir, "day2", "a.csv"))
  write_spikes(analysis_trains(3L, seed = 3L), file.path(dir, "day2", "b.txt"))
  writeLines(c("Plated on Monday, 3 wells", "drug from day 7"), file.path(dir, "notes.txt"))
  writeLines("{}", file.path(dir, "day1", "plate.json"))
  # A report written into the folder is not read as recordings.
  dir.create(file.path(dir, "report", "a"), recursive = TRUE)
  writeLines("Written by Brivane.", file.path(dir, "report", ".brivane-report"))
  write_spikes(analysis_trains(3L), file.path(dir, "report", "a", "spikes.csv"))

  expect_message(batch <- analyse_recordings(dir),
                 "Skipped 2 files in '.*' that are not recordings: day1/plate.json, notes.txt \\(not a table of spikes\\)")
  r <- as.data.frame(batch)
  expect_identical(r$name, c("day1/a.csv", "day2/a.csv", "day2/b.txt"))
  expect_identical(r$path, file.path(dir, r$name))
  expect_true(all(is.na(r$error)))
  expect_identical(r$n_channels, c(4L, 5L, 3L))
  ch <- as.data.frame(batch, what = "channels")
  expect_identical(as.vector(table(ch$path)[r$path]), c(4L, 5L, 3L))
  expect_output(print(batch), "day1/a.csv.*\n.*day2/a.csv")

  # A pattern over file names; a file named on its own is analysed, and fails, as it is.
  expect_identical(Brivane:::recording_paths(dir, pattern = "^a\\.csv$"),
                   structure(file.path(dir, c("day1/a.csv", "day2/a.csv")),
                             inside = c("day1/a.csv", "day2/a.csv"), skipped = character()))
  expect_error(analyse_recordings(dir, pattern = "\\.nwb$"),
               "holds no recording whose name matches `pattern` \\(\"\\\\.nwb\\$\"\\)")
  expect_error(analyse_recordings(dir, pattern = "(["), "`pattern` is not a regular expression")
  lone <- as.data.frame(analyse_recordings(file.path(dir, c("notes.txt", "day1/a.csv"))))
  expect_match(lone$error[1L], "notes.txt")
  expect_identical(lone$name, c("notes.txt", "a.csv"))
  # Two files named on their own with one file name keep their folders.
  both <- as.data.frame(analyse_recordings(file.path(dir, c("day1/a.csv", "day2/a.csv"))))
  expect_identical(both$name, c("day1/a.csv", "day2/a.csv"))
})

test_that("a sample sheet, as a data frame and as a CSV file, carries its columns into every table", {
  dir <- tempfile("sheet-")
  dir.create(file.path(dir, "data", "culture3"), recursive = TRUE)
  files <- c("data/c1.csv", "data/c2.csv", "data/culture3")
  write_spikes(analysis_trains(4L, seed = 1L), file.path(dir, files[1L]))
  write_spikes(analysis_trains(3L, seed = 2L), file.path(dir, files[2L]))
  write_spikes(analysis_trains(3L, seed = 3L), file.path(dir, files[3L], "day7.csv"))
  write_spikes(analysis_trains(5L, seed = 4L), file.path(dir, files[3L], "day14.csv"))
  sheet <- data.frame(path = files, condition = c("control", "drug", "drug"),
                      culture = c("c1", "c2", "c3"), plate = "P1", well = c("A1", "A2", "B1"),
                      stringsAsFactors = FALSE)
  utils::write.csv(sheet, file.path(dir, "sheet.csv"), row.names = FALSE)

  from_csv <- analyse_recordings(file.path(dir, "sheet.csv"))
  old <- setwd(dir)
  on.exit(setwd(old))
  from_frame <- analyse_recordings(sheet)
  setwd(old)
  design <- c("condition", "culture", "plate", "well")
  for (batch in list(from_csv, from_frame)) {
    r <- as.data.frame(batch)
    # The folder's row stands for both its recordings, each with the row's columns.
    expect_identical(r$name, c(files[1:2], "data/culture3/day14.csv", "data/culture3/day7.csv"))
    expect_identical(r$n_channels, c(4L, 3L, 5L, 3L))
    expect_identical(r$condition, c("control", "drug", "drug", "drug"))
    expect_identical(r$culture, c("c1", "c2", "c3", "c3"))
    expect_identical(names(r)[1:5], c("path", design))
    for (what in c("channels", "pairs")) {
      t <- as.data.frame(batch, what = what)
      expect_identical(names(t)[1:5], c("path", design), info = what)
      expect_identical(t[design], r[match(t$path, r$path), design], ignore_attr = TRUE,
                       info = what)
    }
  }
  # The CSV sheet's paths are taken from the sheet's folder, the data frame's from the
  # working directory: the same files, the same tables.
  expect_identical(normalizePath(from_csv$recordings$path), normalizePath(file.path(dir, c(files[1:2],
                   "data/culture3/day14.csv", "data/culture3/day7.csv"))))
  keep <- setdiff(names(from_csv$recordings), "path")
  expect_identical(from_frame$recordings[keep], from_csv$recordings[keep])

  cmp <- compare_groups(from_csv, by = "condition", unit = "culture", measures = "mean_rate",
                        test = "rank")
  expect_s3_class(cmp, "brivane_comparison")

  cases <- list(
    list(data.frame(file = "a.csv"), "needs a column `path`"),
    list(data.frame(path = c("a.csv", NA)), "row 2 names none"),
    list(data.frame(path = "a.csv", n_channels = 3), "column `n_channels` has the name of a column of the batch"),
    list(data.frame(path = "a.csv", error = 3), "column `error`"),
    list(data.frame(path = file.path(dir, files[c(1L, 1L)])), "names the recording '.*c1.csv' twice"),
    list(data.frame(path = character()), "has no rows"))
  for (case in cases) expect_error(analyse_recordings(case[[1]]), case[[2]])
  expect_error(analyse_recordings(data.frame(path = file.path(dir, files[1L]), well = "A1"),
                                  within = "well"),
               "column `well` has the name of a column of the batch's tables \\(`within`\\)")
})

test_that("a plate in a sheet: one row per recording and well, each well's figures those of the well alone", {
  dir <- tempfile("plate-")
  dir.create(dir)
  rec <- wells_from_names(plate_recording(wells = 24L), "^([A-H][0-9]+)_")
  write_spikes(rec, file.path(dir, "plate.csv"))
  write_spikes(analysis_trains(3L), file.path(dir, "no-wells.csv"))
  sheet <- data.frame(path = file.path(dir, c("plate.csv", "no-wells.csv")), day = c(14, 21))
  batch <- analyse_recordings(sheet, within = "well")
  r <- as.data.frame(batch)
  expect_identical(nrow(r), 25L)
  expect_identical(r$well[1:24], unique(rec$channels$well))
  expect_true(all(r$day[1:24] == 14))
  expect_match(r$error[25L], "`within` names 'well', which is not a column")
  expect_true(is.na(r$well[25L]))
  expect_output(print(batch), "2 recordings: 1 analysed, 1 failed .*; 24 wells")
  pairs <- as.data.frame(batch, what = "pairs")
  expect_identical(nrow(pairs), 24L * 28L)
  expect_true(all(sub("_.*", "", pairs$cell1) == pairs$well))
  for (w in c("A1", "D6")) {
    alone <- analyse_recording(rec[rec$channels$well == w])
    figures <- setdiff(names(unclass(summary(alone))), "name")
    expect_equal(unlist(r[which(r$well == w), figures]), unlist(unclass(summary(alone))[figures]), info = w)
  }
})
