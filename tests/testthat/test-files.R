# Writing files as a careful user expects: a full disk, a device, a link, a killed write.

test_that("a write that a full disk cuts short is an error and leaves the old file", {
  mount <- small_disk("64k")
  set.seed(5)
  old <- recording(list(a = c(1, 2)), rec_time = c(0, 3))
  cases <- list(
    digits = recording(list(a = sort(stats::runif(30000, 0, 600)), b = 1), rec_time = c(0, 600)),
    decimals = recording(list(a = sort(round(stats::runif(30000, 0, 600), 4))),
                         rec_time = c(0, 600))
  )
  for (times in names(cases)) {
    for (ext in c(".csv", ".csv.gz", ".csv.bz2", ".csv.xz")) {
      label <- paste(times, ext)
      path <- file.path(mount, paste0("spikes", ext))
      write_spikes(old, path)
      before <- readBin(path, "raw", 1e5)
      expect_error(write_spikes(cases[[times]], path), "Writing .* failed", label = label)
      expect_identical(readBin(path, "raw", 1e5), before, label = label)
      expect_identical(all_files(mount), paste0("spikes", ext), label = label)
      expect_identical(as.list(read_spikes(path)), as.list(old), label = label)
      unlink(path)
    }
  }
  skip_if_not_installed("hdf5r")
  path <- file.path(mount, "units.nwb")
  write_nwb_units(old, path)
  before <- readBin(path, "raw", 1e5)
  expect_error(suppressWarnings(write_nwb_units(cases$digits, path)), "Writing .* failed")
  expect_identical(readBin(path, "raw", 1e5), before)
  expect_identical(all_files(mount), "units.nwb")
})

test_that("a device or another special file is refused, by name, and left as it was", {
  rec <- recording(list(a = c(1, 2)), rec_time = c(0, 3))
  for (numbers in c("1 7", "1 3")) {
    for (ext in c("", ".gz", ".bz2", ".xz")) {
      device <- device_node(paste0("sink", ext), numbers)
      expect_error(write_spikes(rec, device),
                   sprintf("Cannot write '%s': it is a character device, not a regular file",
                           device), fixed = TRUE)
      expect_identical(as.character(fs::file_info(device)$type), "character_device")
      expect_identical(all_files(dirname(device)), basename(device))
    }
    # through a link, the message names both
    link <- file.path(dirname(device), "link.csv")
    file.symlink(device, link)
    expect_error(write_spikes(rec, link), "a link to .*, a character device")
    expect_identical(as.character(fs::file_info(device)$type), "character_device")
  }
  fifo <- file.path(tempfile("fifo-"))
  skip_if(system2("mkfifo", shQuote(fifo)) != 0, "cannot make a named pipe")
  on.exit(unlink(fifo))
  expect_error(write_spikes(rec, fifo), "it is a named pipe, not a regular file")
  skip_if_not_installed("hdf5r")
  device <- device_node("units.nwb", "1 7")
  expect_error(write_nwb_units(rec, device), "it is a character device")
  expect_identical(as.character(fs::file_info(device)$type), "character_device")
})

test_that("a write through a symbolic link replaces the file it leads to and keeps the link", {
  dir <- tempfile("links-")
  dir.create(file.path(dir, "data"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  old <- recording(list(a = c(1, 2)), rec_time = c(0, 3))
  new <- recording(list(a = 5, b = c(1, 4)), rec_time = c(0, 6))
  target <- file.path(dir, "data", "spikes.csv")
  write_spikes(old, target)
  # a relative link, a link to that link, and a link whose file does not exist yet
  file.symlink(file.path("data", "spikes.csv"), file.path(dir, "link.csv"))
  file.symlink(file.path(dir, "link.csv"), file.path(dir, "chain.csv"))
  for (link in c("link.csv", "chain.csv")) {
    write_spikes(new, file.path(dir, link))
    expect_true(nzchar(Sys.readlink(file.path(dir, link))), label = link)
    expect_identical(as.list(read_spikes(target)), as.list(new), label = link)
    write_spikes(old, target)
  }
  file.symlink(file.path("data", "later.csv"), file.path(dir, "dangling.csv"))
  write_spikes(new, file.path(dir, "dangling.csv"))
  expect_true(nzchar(Sys.readlink(file.path(dir, "dangling.csv"))))
  expect_identical(as.list(read_spikes(file.path(dir, "data", "later.csv"))), as.list(new))
  expect_identical(all_files(file.path(dir, "data")), c("later.csv", "spikes.csv"))
  file.symlink("loop-b", file.path(dir, "loop-a"))
  file.symlink("loop-a", file.path(dir, "loop-b"))
  expect_error(write_spikes(new, file.path(dir, "loop-a")), "round in a circle")
  skip_if_not_installed("hdf5r")
  nwb <- file.path(dir, "data", "units.nwb")
  write_nwb_units(old, nwb)
  file.symlink(nwb, file.path(dir, "units.nwb"))
  write_nwb_units(new, file.path(dir, "units.nwb"))
  expect_true(nzchar(Sys.readlink(file.path(dir, "units.nwb"))))
  expect_identical(as.list(read_nwb_units(nwb)), as.list(new))
})

test_that("a killed write leaves temporaries by name, which the next write removes", {
  skip_on_os("windows")
  dir <- tempfile("killed-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  path <- file.path(dir, "spikes.csv")
  # A child writes a recording large enough to be killed while it writes.
  child <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Brivane))",
    "set.seed(1)",
    "rec <- recording(list(a = sort(stats::runif(3e6, 0, 600))), rec_time = c(0, 600))",
    sprintf("file.create(%s)", deparse(file.path(dir, "ready"))),
    sprintf("repeat write_spikes(rec, %s)", deparse(path))
  ), child)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(child)), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  deadline <- Sys.time() + 60
  temporaries <- function() grep("^\\.spikes\\.csv\\.brivane-tmp-[0-9]+-", all_files(dir), value = TRUE)
  while (!length(temporaries()) && Sys.time() < deadline) Sys.sleep(0.02)
  left <- temporaries()
  expect_length(left, 1L)
  pid <- as.integer(sub("^\\.spikes\\.csv\\.brivane-tmp-([0-9]+)-.*$", "\\1", left[1L]))
  tools::pskill(pid, tools::SIGKILL)
  while (isTRUE(tools::pskill(pid, 0L)) && Sys.time() < deadline) Sys.sleep(0.02)
  expect_true(all(file.exists(file.path(dir, left))))
  # a temporary of a process that still runs (init) is not touched
  alive <- file.path(dir, ".spikes.csv.brivane-tmp-1-busy")
  file.create(alive)
  # and other files that begin alike are not temporaries
  file.create(file.path(dir, ".spikes.csv-keep"))
  rec <- recording(list(a = c(1, 2)), rec_time = c(0, 3))
  write_spikes(rec, path)
  expect_identical(as.list(read_spikes(path)), as.list(rec))
  expect_identical(all_files(dir), sort(c(".spikes.csv-keep", basename(alive), "child.R",
                                          "ready", "spikes.csv")))
})

test_that("a recording without spikes is written and read back as text", {
  empty <- recording(list(a = numeric(), `b c` = numeric()), rec_time = c(-1, 5),
                     sampling_rate = 20000)
  for (ext in c(".csv", ".tsv.gz", ".txt.xz")) {
    path <- tempfile(fileext = ext)
    write_spikes(empty, path, sep = if (ext == ".tsv.gz") "\t" else ",")
    back <- read_spikes(path)
    expect_identical(as.list(back), as.list(empty), label = ext)
    expect_identical(c(back$start, back$end, back$sampling_rate), c(-1, 5, 20000), label = ext)
    unlink(path)
  }
})

test_that("every argument of a reader is checked, whether or not the file needs it", {
  skip_if_not_installed("hdf5r")
  path <- tempfile(fileext = ".nwb")
  on.exit(unlink(path))
  write_nwb_units(recording(list(a = c(1, 2)), rec_time = c(0, 3)), path)
  for (bad in list("abc", NA, c(TRUE, FALSE))) {
    expect_error(read_nwb_units(path, sort = bad), "`sort` must be TRUE or FALSE")
  }
  expect_error(read_spikes(tempfile(), sort = "abc"), "`sort` must be TRUE or FALSE")
})
