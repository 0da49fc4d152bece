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
  expect_length(list.files(dir, pattern = "^\\.", all.files = TRUE, no.. = TRUE), 0L)

  fresh <- tempfile("report-")
  expect_error(suppressWarnings(write_report(broken, fresh)))
  expect_false(file.exists(file.path(fresh, "index.html")))
  expect_length(list.files(fresh, all.files = TRUE, no.. = TRUE, pattern = "^\\."), 0L)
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
})
