# read_spikes and write_spikes ----

spike_file <- function(lines, ext = ".txt") {
  path <- tempfile(fileext = ext)
  writeLines(lines, path)
  path
}

bytes_file <- function(bytes, ext = ".txt") {
  path <- tempfile(fileext = ext)
  writeBin(bytes, path)
  path
}

test_that("every double written reads back as the same double", {
  set.seed(81)
  n <- 250000
  trains <- list(
    seconds = sort(stats::runif(n, 0, 600)),
    near_a_day = sort(86400 + stats::runif(n, -1, 1)),
    magnitudes = sort(c(exp(stats::runif(n / 2, log(1e-300), log(1e300))),
                        -exp(stats::runif(n / 2, log(1e-300), log(1e300))))),
    subnormals = sort(stats::runif(n) * 2^-1022),
    edges = c(-1e17, -0.5, -0, 0, 5e-324, 1e-6, 1.0000000000000002e-6, 0.1, 1 / 3, 1,
              99999999999999984, 1e17, 1e300),
    short = sort(round(stats::runif(1000, 0, 600), 4))
  )
  rec <- recording(trains, start = -1e300, end = 1e300)
  for (ext in c(".csv", ".csv.gz")) {
    path <- tempfile(fileext = ext)
    write_spikes(rec, path)
    expect_warning(back <- read_spikes(path), "days: are they in another unit")
    for (k in names(trains)) expect_identical(back[[k]], trains[[k]], label = paste(ext, k))
    expect_identical(c(back$start, back$end), c(rec$start, rec$end))
  }
  # short decimals are written as such, others with all their digits
  lines <- readLines(path)
  expect_true(any(grepl("^[0-9]+\\.[0-9]{1,4},short$", lines)))
  expect_true(any(grepl("^[0-9]{17}e-1[0-9],near_a_day$", lines)))
})

test_that("the digits of doubles are those the C library prints, at 17 digits", {
  set.seed(82)
  x <- c(stats::runif(1e4, 0, 600), exp(stats::runif(1e4, log(1.1e-6), log(9e16))),
         -stats::runif(100), 10^(-5:16), 2^(-19:56), 0.1 * (1:100))
  d <- Brivane:::signed_digits(x)
  text <- paste0(as.character(d$digits), "e", d$e)
  expect_identical(as.numeric(text), as.numeric(sprintf("%.17g", x)))
  expect_identical(as.numeric(text), x)
  expect_true(all(nchar(sub("^-", "", as.character(d$digits))) <= 17))
  expect_identical(unique(text[x == 0.5]), "5e-1")
})

test_that("a recording's extent, sampling rate and silent channels survive a round trip", {
  rec <- recording(list(ch1 = c(0.1, 0.2505), `ch 2` = numeric(), `ch,3` = 10, silent = numeric(),
                        `NA` = 3),
                   start = -0.05, end = 20, sampling_rate = 25000,
                   x = c(0, 200, 400, NA, 1), y = 100.25, group = c("good", NA, "mua", "noise", NA))
  for (ext in c(".csv", ".tsv.gz", ".txt.bz2", ".csv.xz")) {
    for (sep in c(",", "\t", " ")) {
      path <- tempfile(fileext = ext)
      write_spikes(rec, path, sep = sep)
      back <- read_spikes(path)
      label <- sprintf("%s, sep '%s'", ext, sep)
      expect_identical(as.list(back), as.list(rec), label = label)
      for (field in c("start", "end", "unit", "sampling_rate")) {
        expect_identical(.subset2(back, field), .subset2(rec, field), label = paste(label, field))
      }
      expect_identical(back$channels, rec$channels, label = label)
    }
  }
  expect_true("# unit: s" %in% readLines(path))
  expect_error(read_spikes(path, time_unit = "ms"),
               "says its times are in s: `time_unit` = \"ms\" does not agree.", fixed = TRUE)
  expect_error(read_spikes(path, rec_time = c(NA, 10)),
               "says the recording's end is 20 s: `rec_time` = c(NA, 10) does not agree.",
               fixed = TRUE)
  expect_identical(read_spikes(path, rec_time = c(-0.05, 20))$end, 20)
  # a list of trains is written with the default extent of recording()
  path <- tempfile(fileext = ".csv")
  write_spikes(list(x = c(0.5, 12.25)), path)
  expect_identical(readLines(path)[-(1:7)], c("0.5,x", "12.25,x"))
  expect_identical(c(read_spikes(path)$start, read_spikes(path)$end), c(0, 12.25))
})

test_that("a file whose header says its times are in ms is read in seconds", {
  path <- spike_file(c("# brivane spike times 1", "# unit: ms", "# start: -50", "# end: 20000",
                       "# sampling_rate: 25000", "# channels: name,x", "# channel: a,0",
                       "# channel: NA,NA", "time,channel", "100,a", "250.5,a", "7,NA"))
  rec <- read_spikes(path)
  expect_identical(as.list(rec), list(a = c(100, 250.5) / 1000, `NA` = 7 / 1000))
  expect_identical(list(rec$start, rec$end, rec$unit, rec$sampling_rate),
                   list(-50 / 1000, 20, "s", 25000))
  expect_identical(rec$channels, data.frame(name = c("a", "NA"), x = c(0, NA)))
  # the extent given agrees with the header in seconds, or in ms through the old `end`
  expect_identical(read_spikes(path, rec_time = c(-0.05, 20))$end, 20)
  expect_warning(old <- read_spikes(path, end = 20000), "`end` of read_spikes() is deprecated: use `rec_time`.",
                 fixed = TRUE)
  expect_identical(old$end, 20)
  expect_error(read_spikes(path, rec_time = c(NA, 20000)), "says the recording's end is 20 s")
  unknown <- spike_file(c("# brivane spike times 1", "# unit: min", "time,channel", "1,a"))
  expect_error(read_spikes(unknown), "gives no unit of time Brivane knows (`# unit: min`)",
               fixed = TRUE)
})

test_that("a channel named NA is a channel of that name, read and written", {
  for (lines in list(c("channel,time", "NA,1", "a,2", "NA,3"), c("NA 1", "a 2", "NA 3"),
                     c('channel,time', '"NA",1', 'a,2', '"NA",3'))) {
    rec <- read_spikes(spike_file(lines))
    expect_identical(as.list(rec), list(`NA` = c(1, 3), a = 2), label = lines[2])
  }
  path <- tempfile(fileext = ".csv")
  write_spikes(rec, path)
  expect_identical(as.list(read_spikes(path)), as.list(rec))
  expect_identical(read_spikes(path)$channels$name, c("NA", "a"))
})

test_that("read_spikes reads the older forms, by column names or as channel and time", {
  cases <- list(
    list("comma, header", c("channel,time", "a,0.5", "b,1", "a,0.75"),
         list(a = c(0.5, 0.75), b = 1)),
    list("columns in another order, more of them", c("time,amp,channel", "0.5,-3,a", "1,-4,b"),
         list(a = 0.5, b = 1)),
    list("comma, no header", c("a,0.5", "b,1"), list(a = 0.5, b = 1)),
    list("spaces", c("channel  time", "  a   0.5", "b 1  "), list(a = 0.5, b = 1)),
    list("tabs, no header", c("a\t0.5", "b\t1"), list(a = 0.5, b = 1)),
    list("spaces around commas, no header", c("a , 0.5", "b ,1"), list(a = 0.5, b = 1)),
    list("CRLF and empty lines", c("channel,time\r", "", "a,1\r", "", "a,2\r", ""),
         list(a = c(1, 2))),
    list("lines of white space", c("channel,time", "   ", "a,1", "\t", "a,2"), list(a = c(1, 2))),
    list("quoted fields", c('"channel","time"', '"a b","0.5"', '"c,d",1'),
         list(`a b` = 0.5, `c,d` = 1)),
    list("numbers as channel names", c("12,0.5", "13,1e-3"), list(`12` = 0.5, `13` = 0.001)),
    list("a comment line on top", c("# exported spikes", "channel,time", "a,3"), list(a = 3))
  )
  for (case in cases) {
    rec <- read_spikes(spike_file(case[[2]]))
    expect_identical(as.list(rec), case[[3]], label = case[[1]])
  }
  rec <- read_spikes(bytes_file(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("channel,time\na,2\n"))))
  expect_identical(as.list(rec), list(a = 2))
  expect_identical(as.list(read_spikes(textConnection(c("b 2", "a 1", "b 2.5")))),
                   list(b = c(2, 2.5), a = 1))
  # the extent of a file that does not say it: from 0, or the first spike, to the last
  rec <- read_spikes(spike_file(c("channel,time", "a,-1", "a,2", "b,3")))
  expect_identical(c(rec$start, rec$end), c(-1, 3))
  rec <- read_spikes(spike_file(c("channel,time", "a,1", "b,3")), rec_time = c(NA, 600))
  expect_identical(c(rec$start, rec$end), c(0, 600))
  rec <- read_spikes(spike_file(c("channel,time", "a,1", "b,3")), rec_time = c(-2, 600))
  expect_identical(c(rec$start, rec$end), c(-2, 600))
  ex <- example_trains()
  expect_identical(length(ex), 60L)
  lines <- readLines(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
  expect_identical(sum(lengths(ex)), length(lines) - 1L)
  ch12 <- grep("^ch12,", lines, value = TRUE)[1:2]
  expect_identical(ex[["ch12"]][1:2], as.numeric(sub("^ch12,", "", ch12)))
})

test_that("columns are found by name, and others kept on request", {
  lines <- c("amp,electrode,t,width", "-40,e2,0.3,1", "-55,e1,0.1,2", "-38,e2,0.2,3")
  path <- spike_file(lines)
  expect_warning(rec <- read_spikes(path, channel = "electrode", time = "t", sort = TRUE,
                                    keep = c("amp", "width")),
                 "The times of 1 channel of '.*' \\('e2'\\) were not in ascending order")
  expect_identical(as.list(rec), list(e2 = c(0.2, 0.3), e1 = 0.1))
  expect_identical(rec$spike_data, data.frame(amp = c(-38L, -40L, -55L), width = c(3L, 1L, 2L)))
  all_kept <- suppressWarnings(read_spikes(path, channel = "electrode", time = "t", sort = TRUE,
                                           keep = TRUE))
  expect_identical(names(all_kept$spike_data), c("amp", "width"))
  expect_identical(rec[2]$spike_data, data.frame(amp = -55L, width = 2L))
  expect_error(read_spikes(path, channel = "electrode", time = "t", keep = "height"),
               "`keep` names a column that '.*' does not have: `height`.")
})

test_that("times are turned into seconds, with a warning when they look like another unit", {
  ms <- spike_file(c("channel,time", "a,1500", "a,2500", "b,250"))
  rec <- read_spikes(ms, time_unit = "ms")
  expect_identical(as.list(rec), list(a = c(1.5, 2.5), b = 0.25))
  expect_identical(rec$unit, "s")
  samples <- spike_file(c("channel,time", "a,30000", "a,45000"))
  rec <- read_spikes(samples, time_unit = "samples", sampling_rate = 30000, rec_time = c(0, 2))
  expect_identical(rec[["a"]], c(1, 1.5))
  expect_identical(c(rec$end, rec$sampling_rate), c(2, 30000))
  # the old `start` and `end` are in the file's unit
  warnings <- character()
  old <- withCallingHandlers(
    read_spikes(samples, time_unit = "samples", sampling_rate = 30000, start = -30000,
                end = 60000),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(warnings, c("`start` of read_spikes() is deprecated: use `rec_time`.",
                               "`end` of read_spikes() is deprecated: use `rec_time`."))
  expect_identical(c(old$start, old$end), c(-1, 2))
  expect_error(suppressWarnings(read_spikes(samples, rec_time = c(0, 1), end = 2)),
               "Give the recording's extent as `rec_time` alone, not with `start` or `end`.",
               fixed = TRUE)
  for (bad in list(c(0, Inf), 1, "a", c(3, 1))) {
    expect_error(read_spikes(samples, rec_time = bad), "`rec_time` must", label = deparse(bad))
  }
  expect_identical(read_spikes(spike_file(c("a,3", "a,4")), time_unit = "us")[["a"]], c(3e-6, 4e-6))
  expect_error(read_spikes(ms, time_unit = "samples"), "give `sampling_rate`")
  expect_error(read_spikes(ms, time_unit = "min"), "`time_unit` must be one of")
  # milliseconds read as seconds: a recording of days
  long <- spike_file(c("channel,time", sprintf("a,%d", seq(0, 2e8, by = 1e6))))
  expect_warning(read_spikes(long), "make a recording of 2310 days: are they in another unit?")
  # seconds read as milliseconds: intervals of microseconds
  fast <- spike_file(c("channel,time", sprintf("a,%g", seq(0, 10, by = 0.1)),
                       sprintf("b,%g", seq(0, 10, by = 0.2))))
  expect_warning(read_spikes(fast, time_unit = "ms"), "shorter than 1 ms")
  expect_silent(read_spikes(fast))
})

test_that("a channel's times out of order are an error naming the channel and the line", {
  path <- spike_file(c("channel,time", "a,1", "b,5", "b,4", "a,2"))
  expect_error(read_spikes(path),
               "The times of channel 'b' in '.*' are not in ascending order: line 4 \\(4\\) comes after line 3 \\(5\\). Give `sort = TRUE`")
  expect_identical(as.list(suppressWarnings(read_spikes(path, sort = TRUE))),
                   list(a = c(1, 2), b = c(4, 5)))
})

# malformed files ----

truncated_gz <- function(n_spikes, keep) {
  plain <- tempfile(fileext = ".csv")
  writeLines(c("channel,time", sprintf("ch%d,%.4f", rep(1:4, length.out = n_spikes),
                                       seq_len(n_spikes) / 10)), plain)
  gz <- tempfile(fileext = ".csv.gz")
  con <- gzfile(gz, "wb")
  writeBin(readBin(plain, "raw", file.size(plain)), con)
  close(con)
  bytes <- readBin(gz, "raw", file.size(gz))
  bytes_file(keep(bytes), ".csv.gz")
}

test_that("a malformed file is an error that names the file and the line", {
  utf16 <- c(as.raw(c(0xff, 0xfe)), as.raw(rbind(charToRaw("channel,time\na,1\n"), as.raw(0))))
  cases <- list(
    # label, path, expected message (a regular expression; %s is the file)
    list("no time column", spike_file(c("channel,t", "a,1")),
         "The header of %s \\(line 1\\) has no column `time`: its columns are `channel`, `t`."),
    list("a column named twice", spike_file(c("channel,time,time", "a,1,2")),
         "The header of %s names the column `time` twice."),
    list("a decimal comma, spaces", spike_file(c("channel time", "ch1 0.5", "ch1 0,7")),
         "Line 3 of %s: the time \"0,7\" is not a number \\(a decimal comma\\? Times are written with a decimal point\\)."),
    list("a decimal comma, no header", spike_file(c("ch1 0,5", "ch1 0,7")),
         "Line 1 of %s: the time \"0,5\" is not a number \\(a decimal comma\\?"),
    list("a decimal comma, commas", spike_file(c("channel,time", "a,1", "ch1,0,5")),
         "Line 3 of %s has 3 fields where the first line has 2: \"ch1,0,5\" \\(a decimal comma\\?"),
    list("a NUL byte in a number", bytes_file(c(charToRaw("channel,time\na,1\na,2"), as.raw(0),
                                                charToRaw(".5\na,3\n"))),
         "Line 3 of %s holds a NUL byte \\(byte 21 of the file\\)"),
    list("a word on the first line", spike_file(c("ch1,abc", "ch1,2")),
         "Line 1 of %s: the time \"abc\" is not a number. A first line is a header only if it names the columns `channel` and `time`"),
    list("a word later", spike_file(c("channel,time", "a,1", "", "a,abc", "a,3")),
         "Line 4 of %s: the time \"abc\" is not a number."),
    list("a missing time", spike_file(c("channel,time", "a,1", "a,NA")),
         "Line 3 of %s has no time \\(the field is empty or NA\\)."),
    list("an empty time", spike_file(c("channel,time", "a,", "a,1")),
         "Line 2 of %s has no time"),
    list("an infinite time", spike_file(c("channel,time", "a,1", "a,Inf")),
         "Line 3 of %s: the time Inf is not a finite number."),
    list("a time beyond a double", spike_file(c("channel,time", "a,1", "a,1e400", "a,2")),
         "Line 3 of %s: the time 1e400 is beyond the largest number a double holds \\(about 1.8e308\\): is the field a time\\?"),
    list("a time beyond a double, among words", spike_file(c("channel,time", "a,-1e999", "a,x")),
         "Line 2 of %s: the time -1e999 is beyond the largest number a double holds"),
    list("a time in samples beyond a double in seconds",
         spike_file(c("# brivane spike times 1", "# unit: samples", "# sampling_rate: 1e-300",
                      "time,channel", "1e10,a")),
         "Line 5 of %s: the time 1e\\+10 samples is not a finite number of seconds."),
    list("NaN", spike_file(c("channel,time", "a,1", "a,NaN")),
         "Line 3 of %s: the time NaN is not a finite number."),
    list("no channel", spike_file(c("channel,time", "a,1", ",2")),
         "Line 3 of %s has no channel name."),
    list("a field too few", spike_file(c("channel,time", "a,1", "a", "a,2")),
         "Line 3 of %s has 1 field where the first line has 2: \"a\"."),
    list("mixed separators", spike_file(c("channel time", "a 1", "b\t2")),
         "Line 3 of %s has 1 field where the first line has 2: \"b\\?2\"."),
    list("three fields without a header", spike_file(c("a,1,2", "a,2,3")),
         "Line 1 of %s has 3 fields and the file has no header line"),
    list("UTF-16", bytes_file(utf16), "%s is UTF-16 \\(or UTF-32\\) text: save it as UTF-8"),
    list("UTF-16 without a mark", bytes_file(utf16[-(1:2)]), "%s is UTF-16 text or a binary file"),
    list("binary", bytes_file(as.raw(c(0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0, rep(0x41, 200)))),
         "%s is a binary file, not text: line 1 holds the byte 0x7f."),
    list("a first line too long", bytes_file(charToRaw(strrep("x", 70000))),
         "Line 1 of %s is longer than 65536 bytes: not a text file of spikes."),
    list("a later line too long", spike_file(c("channel,time", "a,1", paste0(strrep("x", 1e5), ",2"))),
         "Line 3 of %s is too long to be a spike: its channel name has 100,000 characters."),
    list("an empty file", bytes_file(raw()), "%s is empty: it holds no spikes."),
    list("comment lines only", spike_file(c("# nothing", "# here")),
         "%s holds no spikes \\(only comment lines\\)."),
    list("a .gz cut at half its length", truncated_gz(12000, function(b) b[seq_len(length(b) %/% 2)]),
         "%s is a truncated or corrupt gzip file: its data end before the end of the compressed stream."),
    list("a .gz of 10 bytes", truncated_gz(12000, function(b) b[1:10]),
         "%s is a truncated or corrupt gzip file"),
    list("a .gz without its last byte", truncated_gz(100, function(b) b[-length(b)]),
         "%s is a truncated or corrupt gzip file"),
    list("a corrupt .gz", truncated_gz(12000, function(b) {
      b[length(b) %/% 2] <- xor(b[length(b) %/% 2], as.raw(0xff))
      b
    }), "%s is a truncated or corrupt gzip file"),
    list("a .xz cut short", bytes_file(memCompress(charToRaw(paste(rep("a,1", 1e4), collapse = "\n")),
                                                   "xz")[1:100], ".xz"),
         "%s is a truncated or corrupt xz file"),
    list("a .bz2 cut short", bytes_file(memCompress(charToRaw(paste(sprintf("a,%d", 1:1e4), collapse = "\n")),
                                                    "bzip2")[1:200], ".bz2"),
         "%s is a truncated or corrupt bzip2 file"),
    list("a channel the header does not list",
         spike_file(c("# brivane spike times 1", "# unit: s", "# start: 0", "# end: 10",
                      "# channels: name", "# channel: a", "time,channel", "1,a", "2,b")),
         "Line 9 of %s names a channel, 'b', that its header does not list."),
    list("a spike outside the extent",
         spike_file(c("# brivane spike times 1", "# unit: s", "# start: 0", "# end: 10",
                      "# channels: name", "# channel: a", "time,channel", "1,a", "12,a")),
         "Line 9 of %s: channel 'a' has a spike at 12, outside the recording \\(0 to 10\\)."),
    list("a later version", spike_file(c("# brivane spike times 7", "time,channel", "1,a")),
         "%s is a spike file of version 7"),
    list("a folder", tempdir(), "%s is a folder, not a file."),
    list("no file", file.path(tempdir(), "no-such-file.csv"), "There is no file %s.")
  )
  for (case in cases) {
    expected <- sprintf(case[[3]], paste0("'", gsub("([.\\\\(){}+*?^$|])", "\\\\\\1", case[[2]]), "'"))
    expect_error(read_spikes(case[[2]]), expected, label = case[[1]])
  }
  expect_error(read_spikes(""), "`file` is empty: give the name of a file.", fixed = TRUE)
  expect_error(read_spikes(NA_character_), "`file` must be one file name, not NA.", fixed = TRUE)
  expect_error(read_spikes(3), "`file` must be one file name, not 3.", fixed = TRUE)
  expect_error(read_spikes(spike_file("a,1"), time_units = "ms"),
               "`time_units` is not an argument of read_spikes().", fixed = TRUE)
})

test_that("a file that cannot be read says so", {
  skip_or_fail_if(.Platform$OS.type != "unix", "needs the file permissions of Unix")
  if (Sys.info()[["effective_user"]] != "root") {
    path <- spike_file(c("channel,time", "a,1"))
    Sys.chmod(path, "000")
    on.exit(Sys.chmod(path, "644"))
    expect_error(read_spikes(path), "cannot be read: permission denied")
    return()
  }
  # Root reads every file (CI runs as root): the read is made by a child R running as the
  # user nobody, on a file only root may read, with a copy of the package nobody can load.
  setpriv <- Sys.which("setpriv")
  skip_or_fail_if(!nzchar(setpriv), "setpriv (Debian's util-linux) is not installed")
  dir <- tempfile("unreadable-", tmpdir = "/tmp")
  dir.create(file.path(dir, "lib"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  file.copy(system.file(package = "Brivane"), file.path(dir, "lib"), recursive = TRUE)
  path <- file.path(dir, "spikes.txt")
  writeLines(c("channel,time", "a,1"), path)
  script <- file.path(dir, "read.R")
  writeLines(c("library(Brivane, lib.loc = commandArgs(TRUE)[1])",
               "cat(Sys.info()[['effective_user']], '\\n')",
               "tryCatch(read_spikes(commandArgs(TRUE)[2]),",
               "         error = function(e) cat(conditionMessage(e), '\\n'))"), script)
  system2("chmod", c("-R", "a+rX", shQuote(dir)))
  Sys.chmod(path, "600")
  out <- system2(setpriv, c("--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            file.path(R.home("bin"), "Rscript"), "--vanilla",
                            shQuote(script), shQuote(file.path(dir, "lib")), shQuote(path)),
                 stdout = TRUE, stderr = TRUE, env = sprintf("HOME=%s", shQuote(dir)))
  expect_identical(trimws(out[1L]), "nobody", label = paste(out, collapse = "\n"))
  expect_match(paste(out, collapse = "\n"), "cannot be read: permission denied", fixed = TRUE)
})

# writing ----

test_that("write_spikes refuses what the file could not hold", {
  path <- tempfile()
  expect_error(write_spikes(list(a = c(2, 1)), path), "is not in ascending order")
  expect_error(write_spikes(list(`a"b` = 1), path),
               "The channel name \"a\"b\" cannot be written", fixed = TRUE)
  expect_error(write_spikes(list(` a` = 1), path), "cannot be written")
  expect_error(write_spikes(list(a = 1), path, sep = ";"), "`sep` must be")
  expect_error(write_spikes(list(a = 1), ""), "`file` is empty: give the name of the file to write.",
               fixed = TRUE)
  expect_error(write_spikes(list(a = 1), tempdir()), "is a folder, not a file.")
  expect_error(write_spikes(list(a = 1), file.path(tempdir(), "no-folder", "x.csv")),
               "there is no folder")
  expect_false(file.exists(path))
})

test_that("write_spikes takes the recording as `x`, and `trains` with a warning", {
  rec <- recording(list(a = c(0.5, 1), b = 2), end = 3)
  for (call in list(quote(write_spikes(trains = rec, path)),
                    quote(write_spikes(trains = rec, file = path)))) {
    path <- tempfile(fileext = ".csv")
    expect_warning(eval(call), "`trains` of write_spikes() is deprecated: use `x`.", fixed = TRUE)
    expect_identical(as.list(read_spikes(path)), as.list(rec), label = deparse(call))
  }
  expect_error(suppressWarnings(write_spikes(rec, path, trains = rec)),
               "Give the recording as `x` alone, not with `trains`.", fixed = TRUE)
  expect_error(write_spikes(rec, path, precision = 3),
               "`precision` is not an argument of write_spikes().", fixed = TRUE)
  expect_error(write_spikes(list(a = c(2, 1)), path), "`x[[\"a\"]]` is not in ascending order",
               fixed = TRUE)
})

test_that("a file written reads back, or the old file stays as it was", {
  # A small file system that fills up: every failed write must be an error and leave the
  # file that was there before.
  skip_if(Sys.info()[["sysname"]] != "Linux" || Sys.info()[["user"]] != "root",
          "needs a small file system of its own")
  mount <- tempfile("small-disk-")
  dir.create(mount)
  on.exit(unlink(mount, recursive = TRUE))
  ok <- system2("mount", c("-t", "tmpfs", "-o", "size=256k", "tmpfs", mount),
                stdout = FALSE, stderr = FALSE) == 0
  skip_if(!ok, "cannot mount a small file system")
  on.exit(system2("umount", mount), add = TRUE, after = FALSE)
  set.seed(83)
  big <- recording(list(a = sort(stats::runif(2e5, 0, 600))), end = 600)
  small <- recording(list(a = c(1, 2)), end = 3)
  for (ext in c(".csv", ".csv.gz", ".csv.xz")) {
    path <- file.path(mount, paste0("spikes", ext))
    write_spikes(small, path)
    before <- readBin(path, "raw", file.size(path))
    expect_error(write_spikes(big, path), "Writing .* failed", label = ext)
    expect_identical(readBin(path, "raw", file.size(path)), before, label = ext)
    expect_identical(list.files(mount, all.files = TRUE, no.. = TRUE), paste0("spikes", ext),
                     label = ext)
    unlink(path)
  }
})

test_that("a file whose times do not read back is found by the check", {
  rec <- recording(list(a = c(1, 2), b = 3.5), end = 4)
  path <- tempfile(fileext = ".csv")
  write_spikes(rec, path)
  expect_identical(Brivane:::verify_text_file(path, rec, "x", ",", "none"), integer())
  lines <- readLines(path)
  lines[length(lines)] <- "3.25,b"
  writeLines(lines, path)
  expect_identical(Brivane:::verify_text_file(path, rec, "x", ",", "none"), 2L)
  # a spike missing before the last, and the last line cut short
  writeLines(lines[-(length(lines) - 1L)], path)
  expect_error(Brivane:::verify_text_file(path, rec, "x", ",", "none"), "does not hold every spike")
  writeLines(lines, path)
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 2L)], path)
  expect_error(Brivane:::verify_text_file(path, rec, "x", ",", "none"), "cut short")
})
