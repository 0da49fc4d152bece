# read_spikes and write_spikes ----

spike_file <- function(lines, ext = ".txt") {
  path <- tempfile(fileext = ext)
  writeLines(lines, path)
  path
}

test_that("write_spikes and read_spikes give back the same numbers", {
  trains <- list(a = c(0.1 + 0.2, 1 / 3, 7), b = c(1e-300, 2^40 + 0.5),
                 ch12 = c(5, 5, 6.0625))
  for (ext in c(".csv", ".csv.gz", ".txt")) {
    path <- tempfile(fileext = ext)
    sep <- if (ext == ".txt") "\t" else ","
    expect_identical(write_spikes(trains, path, sep = sep), path)
    expect_identical(read_spikes(path), trains, label = ext)
  }
  path <- tempfile(fileext = ".csv")
  write_spikes(list(x = c(0.5, 12.25)), path)
  expect_identical(readLines(path), c("channel,time", "x,0.5", "x,12.25"))
})

test_that("read_spikes takes commas or white space, with or without a header", {
  cases <- list(
    list("comma, header", c("channel,time", "a,0.5", "b,1", "a,0.25"),
         list(a = c(0.25, 0.5), b = 1)),
    list("comma, no header", c("a,0.5", "b,1"), list(a = 0.5, b = 1)),
    list("white space", c("a 0.5", "b\t1", "  a   2  "), list(a = c(0.5, 2), b = 1)),
    list("CRLF and blank lines", c("channel,time\r", "", "a,1\r", "  ", "a,2\r"),
         list(a = c(1, 2))),
    list("quoted fields", c('"channel","time"', '"a","0.5"'), list(a = 0.5)),
    list("spaces around commas", c("a , 0.5", "ch 2,1"), list(a = 0.5, `ch 2` = 1)),
    list("numbers as channel names", c("12,0.5", "13,1e-3"), list(`12` = 0.5, `13` = 0.001)),
    list("header only", "channel time", stats::setNames(list(), character()))
  )
  for (case in cases) {
    expect_identical(read_spikes(spike_file(case[[2]])), case[[3]], label = case[[1]])
  }
  expect_identical(read_spikes(textConnection(c("b 2", "a 1", "b 0.5"))),
                   list(b = c(0.5, 2), a = 1))
})

test_that("read_spikes names the line that it cannot read", {
  cases <- list(
    list(c("channel,time", "a,1", "a,1,2"),
         "Line 3 of '%s' does not hold a channel and a time, comma-separated: it has 3 fields (\"a,1,2\")."),
    list(c("a 1", "a"),
         "Line 2 of '%s' does not hold a channel and a time, space-separated: it has 1 field (\"a\")."),
    list(c("a,1", ",2"), "Line 2 of '%s' has no channel name (\",2\")."),
    list(c("a,1", "a,abc"), "Line 2 of '%s': the spike time \"abc\" is not a finite number."),
    list(c("a,1", "", "a,NA"), "Line 3 of '%s': the spike time \"NA\" is not a finite number."),
    list(c("a,-Inf"), "Line 1 of '%s': the spike time \"-Inf\" is not a finite number."),
    list(c("a,"), "Line 1 of '%s': the spike time \"\" is not a finite number.")
  )
  for (case in cases) {
    path <- spike_file(case[[1]])
    expect_error(read_spikes(path), sprintf(case[[2]], path), fixed = TRUE,
                 label = case[[2]])
  }
  expect_error(read_spikes(file.path(tempdir(), "no-such-file.csv")), "There is no file")
  expect_error(read_spikes(3), "`file` must be a file name or a connection, not a numeric vector.",
               fixed = TRUE)
})

test_that("write_spikes refuses what the file could not hold", {
  path <- tempfile()
  expect_error(write_spikes(list(c(1, 2)), path), "must be named after its channel")
  expect_error(write_spikes(list(`a,b` = 1), path), "The channel name \"a,b\" holds a comma")
  expect_error(write_spikes(list(a = 1), path, sep = ";"), "`sep` must be")
  expect_error(write_spikes(list(a = c(2, 1)), path), "is not in ascending order")
})
