# Parses an HTML page strictly as XML, and checks that every file it links or shows is in
# its folder. Returns the parsed page.
check_page <- function(path) {
  page <- xml2::read_xml(path)
  expect_equal(xml2::xml_name(page), "html")
  expect_length(xml2::xml_find_all(page, "//script"), 0L)
  links <- c(xml2::xml_attr(xml2::xml_find_all(page, "//img"), "src"),
             xml2::xml_attr(xml2::xml_find_all(page, "//a"), "href"))
  expect_false(any(grepl("^[a-z]+:|^//", links)), info = "a link leaves the report")
  for (link in links) {
    expect_true(file.exists(file.path(dirname(path), utils::URLdecode(link))), info = link)
  }
  page
}

page_text <- function(page) xml2::xml_text(page)

# write_report: one recording ----

test_that("a report holds every figure, every table and a page that shows them", {
  skip_if_not_installed("xml2")
  trains <- analysis_trains(4L)
  a <- analyse_recording(positioned_recording(trains, x = c(0, 200, 0, 200),
                                              y = c(0, 0, 200, 200)), name = "culture 1")
  dir <- file.path(tempfile("report-"), "culture")
  index <- write_report(a, dir, pdf = TRUE)
  expect_equal(index, file.path(normalizePath(dir), "index.html"))
  figures <- Brivane:::figure_names(a)
  expect_setequal(list.files(dir), c("index.html", paste0(figures, ".png"),
                                     paste0(figures, ".pdf"), "summary.csv", "channels.csv",
                                     "pairs.csv", "bursts.csv", "network-bursts.csv"))
  page <- check_page(index)
  shown <- xml2::xml_attr(xml2::xml_find_all(page, "//img"), "src")
  expect_equal(shown, paste0(figures, ".png"))
  expect_true(all(nzchar(xml2::xml_attr(xml2::xml_find_all(page, "//img"), "alt"))))
  expect_match(page_text(page), "culture 1")
  expect_equal(utils::read.csv(file.path(dir, "pairs.csv"))$tiling, a$pairs$tiling)
  expect_equal(utils::read.csv(file.path(dir, "channels.csv"))$n_spikes,
               a$channels$n_spikes)
  png <- readBin(file.path(dir, "raster.png"), "raw", 8L)
  expect_equal(png[2:4], charToRaw("PNG"))
})

test_that("text from the recording is escaped in the page", {
  skip_if_not_installed("xml2")
  trains <- analysis_trains(3L)
  names(trains) <- c("a<b", "c&d", "e\"f")
  a <- analyse_recording(trains, name = "<script>alert('x')</script> & co")
  index <- write_report(a, tempfile("report-"))
  page <- check_page(index)
  expect_length(xml2::xml_find_all(page, "//script"), 0L)
  expect_match(xml2::xml_text(xml2::xml_find_first(page, "//h1")),
               "<script>alert('x')</script> & co", fixed = TRUE)
  expect_match(page_text(page), "a<b", fixed = TRUE)
})

test_that("a report that fails part way leaves no page and no temporary file, and an earlier page stays", {
  a <- analyse_recording(analysis_trains(3L))
  dir <- tempfile("report-")
  write_report(a, dir)
  before <- readLines(file.path(dir, "index.html"))
  broken <- a
  broken$autocorrelation <- NULL
  expect_error(suppressWarnings(write_report(broken, dir)))
  expect_equal(readLines(file.path(dir, "index.html")), before)
  # no temporary file: the only hidden file is the list of what the report wrote
  hidden <- function(d) list.files(d, pattern = "^\\.", all.files = TRUE, no.. = TRUE)
  expect_identical(hidden(dir), ".brivane-report")

  fresh <- tempfile("report-")
  expect_error(suppressWarnings(write_report(broken, fresh)))
  expect_false(file.exists(file.path(fresh, "index.html")))
  expect_identical(hidden(fresh), ".brivane-report")
  expect_error(write_report(list(), fresh), "must be an analysis")
})

test_that("a report that a full disk cuts short is an error, and the earlier report stays whole", {
  mount <- small_disk("320k")
  a <- analyse_recording(recording(analysis_trains(4L), rec_time = 30))
  dir <- file.path(mount, "report")
  write_report(a, dir)
  files <- all_files(dir)
  before <- lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f)))
  # the second report is written whole before the first is touched: there is no room
  expect_error(write_report(a, dir), "Writing .* failed|Cannot")
  expect_identical(all_files(dir), files)
  expect_identical(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))),
                   before)
  # once there is room, the same folder takes a new report
  unlink(dir, recursive = TRUE)
  write_report(a, dir)
  expect_identical(all_files(dir), files)
})

# write_report: a batch ----

test_that("a batch's report links each recording's report and names the one that failed", {
  skip_if_not_installed("xml2")
  dir <- recording_folder()
  out <- tempfile("batch-report-")
  batch <- with_workers(2L, analyse_recordings(dir, report = out))
  index <- file.path(normalizePath(out), "index.html")
  page <- check_page(index)
  links <- xml2::xml_attr(xml2::xml_find_all(page, "//a"), "href")
  expect_setequal(grep("index.html$", links, value = TRUE),
                  c("first/index.html", "second/index.html", "third/index.html"))
  for (sub in c("first", "second", "third")) check_page(file.path(out, sub, "index.html"))
  expect_false(dir.exists(file.path(out, "broken")))
  expect_match(page_text(page), "broken.csv': the [a-z ]*\"soon\" is not a")
  expect_equal(utils::read.csv(file.path(out, "recordings.csv"))$error[1L],
               batch$recordings$error[1L])
  expect_equal(nrow(utils::read.csv(file.path(out, "pairs.csv"))), nrow(batch$pairs))
  expect_equal(batch$reports[-1L], file.path(normalizePath(out), c("first", "second", "third")))
})

test_that("a batch's report written again rewrites the recording's page that went missing", {
  skip_if_not_installed("xml2")
  dir <- recording_folder()
  out <- tempfile("batch-report-")
  batch <- analyse_recordings(dir, report = out)
  unlink(file.path(out, "second", "index.html"))
  kept <- file.info(file.path(out, c("first", "third"), "index.html"))$mtime
  write_report(batch, out)
  check_page(file.path(out, "index.html"))
  check_page(file.path(out, "second", "index.html"))
  # the pages still there are not written again
  expect_identical(file.info(file.path(out, c("first", "third"), "index.html"))$mtime, kept)
})

test_that("the report of a batch analysed without one analyses its recordings again", {
  skip_if_not_installed("xml2")
  dir <- recording_folder()
  batch <- analyse_recordings(dir)
  out <- tempfile("batch-report-")
  write_report(batch, out)
  check_page(file.path(out, "index.html"))
  expect_true(all(file.exists(file.path(out, c("first", "second", "third"), "raster.png"))))
})

test_that("report folders are named after the recordings, once each", {
  expect_equal(Brivane:::report_slugs(c("a/mea 1.csv.gz", "b/mea 1.csv", "c/x.nwb", "d/.csv")),
               c("mea_1", "mea_1-1", "x", "recording"))
  # past the names already taken in the folder
  expect_equal(Brivane:::report_slugs(c("b.csv", "c.csv", "b.tsv"), taken = c("b", "c-1")),
               c("b-1", "c", "b-2"))
})

# a report never destroys what it did not write ----

# Every file under `dir` (hidden ones too) and its bytes, to tell that nothing changed.
folder_bytes <- function(dir) {
  files <- sort(list.files(dir, recursive = TRUE, all.files = TRUE))
  stats::setNames(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))),
                  files)
}

test_that("a batch's report into the folder it analyses replaces no recording and no file of theirs", {
  # Recordings named like the report's tables, and a folder b/ of the user's beside b.csv.
  dir <- tempfile("recordings-")
  dir.create(file.path(dir, "b"), recursive = TRUE)
  write_spikes(analysis_trains(4L, seed = 1L), file.path(dir, "a.csv"))
  write_spikes(analysis_trains(4L, seed = 2L), file.path(dir, "b.csv"))
  writeLines(c("my own page"), file.path(dir, "b", "index.html"))
  write_spikes(analysis_trains(3L, seed = 3L), file.path(dir, "b", "channels.csv"))
  clashing <- c("pairs.csv", "channels.csv")
  for (name in clashing) write_spikes(analysis_trains(3L, seed = 4L), file.path(dir, name))
  before <- folder_bytes(dir)

  # the report's tables would replace the two recordings: refused before any analysis
  expect_error(analyse_recordings(dir, report = dir),
               "holds 'channels.csv', 'pairs.csv', which no report wrote", fixed = TRUE)
  expect_identical(folder_bytes(dir), before)

  # without them, the report goes beside the recordings, b's into b-1/
  moved <- file.path(tempfile("elsewhere-"))
  dir.create(moved)
  file.rename(file.path(dir, clashing), file.path(moved, clashing))
  before <- folder_bytes(dir)
  batch <- analyse_recordings(dir, report = dir)
  # (the folder is read with its subfolders: b/channels.csv is a recording of the user's)
  expect_identical(batch$recordings$name, c("a.csv", "b/channels.csv", "b.csv"))
  expect_identical(basename(batch$reports), c("a", "channels", "b-1"))
  after <- folder_bytes(dir)
  expect_identical(after[names(before)], before)
  expect_true(all(file.exists(file.path(dir, c("index.html", "recordings.csv", "pairs.csv",
                                              "a/index.html", "b-1/index.html")))))

  # a second batch over the folder reads the same recordings, not the report's tables,
  # and its report replaces the first's files and none of the user's
  again <- analyse_recordings(dir, report = dir)
  expect_identical(again$recordings$path, batch$recordings$path)
  expect_identical(again$reports, batch$reports)
  expect_identical(folder_bytes(dir)[names(before)], before)
  expect_identical(as.data.frame(again, what = "pairs"), as.data.frame(batch, what = "pairs"))
  # the folder of a recording's report, given as the recordings, holds none
  expect_error(analyse_recordings(file.path(dir, "a")), "holds no recording")
})

test_that("a report replaces the files a report wrote and refuses any other", {
  a <- analyse_recording(analysis_trains(3L))
  # an existing folder of other files: they stay, the report goes beside them
  dir <- tempfile("report-")
  dir.create(dir)
  writeLines("mine", file.path(dir, "notes.txt"))
  write_report(a, dir)
  expect_identical(readLines(file.path(dir, "notes.txt")), "mine")
  listed <- readLines(file.path(dir, ".brivane-report"))[-1L]
  expect_true(all(c("index.html", "pairs.csv", "raster.png") %in% listed))
  expect_false("notes.txt" %in% listed)
  # written again: its own files are replaced
  write_report(a, dir)
  # a file of the report's name that no report wrote is refused, and nothing is written
  other <- tempfile("report-")
  dir.create(other)
  writeLines("x,y", file.path(other, "summary.csv"))
  expect_error(write_report(a, other),
               "A report never replaces what it did not write, and '[^']*' holds 'summary.csv'")
  expect_identical(list.files(other, all.files = TRUE, no.. = TRUE), "summary.csv")
  expect_identical(readLines(file.path(other, "summary.csv")), "x,y")
  # and the same where a report was written before but the file is not one it wrote
  writeLines("mine", file.path(dir, "channels.csv"))
  writeLines(c("header", setdiff(listed, "channels.csv")), file.path(dir, ".brivane-report"))
  expect_error(write_report(a, dir), "holds 'channels.csv'", fixed = TRUE)
  expect_identical(readLines(file.path(dir, "channels.csv")), "mine")
})

test_that("a report of 4096 channels holds its pairs as matrices and the strongest pairs", {
  a <- grid_analysis(4096L)
  dir <- tempfile("report-")
  write_report(a, dir)
  files <- list.files(dir)
  expect_true(all(c("tiling.npy", "correlation_index.npy", "strongest-pairs.csv",
                    "map.png", "correlograms.png") %in% files))
  expect_false("pairs.csv" %in% files)
  tiling <- Brivane:::read_npy(file.path(dir, "tiling.npy"), matrix = TRUE)
  expect_equal(dim(tiling), c(4096L, 4096L))
  expect_equal(tiling, unname(as.matrix(a$tiling)), tolerance = 1e-6)
  best <- utils::read.csv(file.path(dir, "strongest-pairs.csv"))
  expect_equal(nrow(best), 1000L)
  expect_equal(best$tiling[1], max(a$pairs$tiling[a$pairs$active], na.rm = TRUE))
  expect_true(all(diff(best$tiling) <= 0))
  skip_if_not_installed("xml2")
  check_page(file.path(dir, "index.html"))
})

test_that("the batch index shows warnings and marks summaries that look wrong", {
  r <- data.frame(name = c("ok", "in ms", "odd", "broken"), duration = c(600, 3.47 * 86400, 600, NA),
                  mean_rate = c(2, 0.01, 500, NA), n_active = c(50L, 3L, 60L, NA),
                  warnings = c(NA, NA, "5 spikes before the start\nchannel ch3 repeated", NA),
                  error = c(NA, NA, NA, "unreadable"), stringsAsFactors = FALSE)
  notes <- Brivane:::recording_notes(r)
  expect_identical(notes[c(1L, 4L)], c("", ""))
  expect_match(notes[2L], "lasts 3.5 days")
  expect_match(notes[3L], "warning: 5 spikes before the start<br />warning: channel ch3 repeated",
               fixed = TRUE)
  expect_match(notes[3L], "mean rate 500 Hz")
})
