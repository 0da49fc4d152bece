# Every input error of the exported functions stops before any native call, with a
# message that names the argument and the fault.

expect_errors <- function(fns, cases) {
  for (fn in names(fns)) {
    for (case in cases) {
      expect_error(fns[[fn]](case[[2]]), case[[3]], fixed = TRUE,
                   label = sprintf("%s with %s", fn, case[[1]]))
    }
  }
}

# trains ----

test_that("every function that takes a list of trains refuses a faulty one", {
  fns <- list(
    correlation_index = function(x) correlation_index(x, dt = 0.1),
    tiling_matrix = function(x) tiling_matrix(x, dt = 0.1),
    coincidence_flags = function(x) coincidence_flags(c(1, 2), x, dt = 0.1),
    autocorrelation = function(x) autocorrelation(x, max_lag = 1, nbins = 10),
    spike_counts = function(x) spike_counts(x, binwidth = 1),
    active_cells = function(x) active_cells(x, binwidth = 1),
    write_spikes = function(x) write_spikes(x, tempfile())
  )
  expect_errors(fns, list(
    list("a vector", 1:3,
         "`x` must be a list of numeric vectors, one per cell, not an integer vector."),
    list("a data frame", data.frame(a = 1:2), "one per cell, not a data frame."),
    list("a character train", list(a = 1, b = "2"),
         "`x[[\"b\"]]` must be a numeric vector of spike times, not a character vector."),
    list("a factor", list(a = factor(1)), "`x[[\"a\"]]` must be a numeric vector of spike times, not a factor."),
    list("dates", list(a = as.Date("2024-01-01")), "not an object of class 'Date'."),
    list("a NULL train", list(1, NULL), "`x[[2]]` must be a numeric vector of spike times, not NULL."),
    list("NA", list(a = c(1, NA, 3)),
         "`x[[\"a\"]]` has a missing spike time (NA or NaN) at position 2."),
    list("a lone NaN", list(a = 1, b = NaN),
         "`x[[\"b\"]]` has a missing spike time (NA or NaN) at position 1."),
    list("Inf", list(c(1, 2, Inf)), "`x[[1]]` has an infinite spike time at position 3."),
    list("-Inf", list(c(-Inf, 2)), "`x[[1]]` has an infinite spike time at position 1."),
    list("a descending spike", list(a = 1, b = c(1, 2, 1.5)),
         "`x[[\"b\"]]` is not in ascending order: spike 3 (1.5) comes after spike 2 (2)."),
    list("more spikes than an int counts", list(1:2^30, 1:2^30),
         "`x` holds 2147483648 spikes; at most 2147483647 can be analysed at once.")
  ))
})

test_that("every function that takes single trains refuses a faulty one", {
  fns <- list(
    coincidence_count = function(x) coincidence_count(1, x, dt = 0.1),
    tiling_coefficient = function(x) tiling_coefficient(1, x, dt = 0.1),
    cross_correlation = function(x) cross_correlation(1, x, max_lag = 1, nbins = 2)
  )
  cases <- list(
    list("text", "1", "`train2` must be a numeric vector of spike times, not a character vector."),
    list("a list", list(1), "`train2` must be a numeric vector of spike times, not a list."),
    list("NA", c(1, NA), "`train2` has a missing spike time (NA or NaN) at position 2."),
    list("Inf", c(1, Inf), "`train2` has an infinite spike time at position 2."),
    list("a descending spike", c(2, 1),
         "`train2` is not in ascending order: spike 2 (1) comes after spike 1 (2)."),
    list("more spikes than an int counts", 1:2^31,
         "`train2` holds 2147483648 spikes; at most 2147483647 can be analysed at once.")
  )
  expect_errors(fns, cases)
  first <- list(
    coincidence_count = function(x) coincidence_count(x, 1, dt = 0.1),
    cross_correlation = function(x) cross_correlation(x, 1, max_lag = 1, nbins = 2)
  )
  expect_errors(first, list(list("NA", NaN, "`train1` has a missing spike time")))
  expect_errors(list(coincidence_flags = function(x) coincidence_flags(x, list(1), dt = 1)),
                list(list("NA", c(0, NA), "`train` has a missing spike time")))
})

# numbers ----

test_that("window widths, bin widths and lags must be positive numbers", {
  fns <- list(
    coincidence_count = function(x) coincidence_count(1, 2, dt = x),
    correlation_index = function(x) correlation_index(list(1, 2), dt = x),
    tiling_coefficient = function(x) tiling_coefficient(1, 2, dt = x),
    tiling_matrix = function(x) tiling_matrix(list(1, 2), dt = x),
    coincidence_flags = function(x) coincidence_flags(1, list(2), dt = x)
  )
  cases <- function(arg) list(
    list("zero", 0, sprintf("`%s` must be a positive number, not 0.", arg)),
    list("a negative number", -1, sprintf("`%s` must be a positive number, not -1.", arg)),
    list("NA", NA_real_, sprintf("`%s` must be a positive number, not NA.", arg)),
    list("Inf", Inf, sprintf("`%s` must be a positive number, not Inf.", arg)),
    list("text", "1", sprintf("`%s` must be a positive number, not a character vector.", arg)),
    list("two numbers", c(1, 2), sprintf("`%s` must be a positive number, not a vector of length 2.", arg)),
    list("NULL", NULL, sprintf("`%s` must be a positive number, not NULL.", arg))
  )
  expect_errors(fns, cases("dt"))
  expect_errors(list(
    spike_counts = function(x) spike_counts(list(1, 2), binwidth = x),
    active_cells = function(x) active_cells(list(1, 2), binwidth = x)
  ), cases("binwidth"))
  expect_errors(list(
    cross_correlation = function(x) cross_correlation(1, 2, max_lag = x, nbins = 4),
    autocorrelation = function(x) autocorrelation(list(1, 2), max_lag = x, nbins = 4)
  ), cases("max_lag"))
})

test_that("bin counts must be positive whole numbers that an int holds", {
  fns <- list(
    cross_correlation = function(x) cross_correlation(1, 2, max_lag = 1, nbins = x),
    autocorrelation = function(x) autocorrelation(list(1, 2), max_lag = 1, nbins = x)
  )
  expect_errors(fns, list(
    list("zero", 0, "`nbins` must be a positive whole number, not 0."),
    list("a fraction", 2.5, "`nbins` must be a positive whole number, not 2.5."),
    list("a negative number", -3L, "`nbins` must be a positive whole number, not -3."),
    list("NA", NA_integer_, "`nbins` must be a positive whole number, not NA."),
    list("Inf", Inf, "`nbins` must be a positive whole number, not Inf."),
    list("text", "4", "`nbins` must be a positive whole number, not a character vector."),
    list("more than an int", 3e9, "`nbins` must be at most 2147483647, not 3e+09.")
  ))
})

test_that("bins too narrow for the native routines are refused", {
  # without the limit on a result's size, which refuses 10^9 bins first
  old <- options(brivane.max_result_bytes = Inf)
  on.exit(options(old))
  expect_error(cross_correlation(1, 2, max_lag = 1e-320, nbins = 1e9),
               "gives bins of width 0: choose fewer bins")
  expect_error(cross_correlation(1, 2, max_lag = 1e308, nbins = 1),
               "gives bins of width Inf")
  expect_error(autocorrelation(list(1), max_lag = 1e-320, nbins = 1e9),
               "gives bins of width 0: choose fewer bins")
  expect_error(spike_counts(list(c(0, 2)), binwidth = 1e-12),
               "`binwidth` (1e-12) over a recording of length 2 would make 2000000000000 bins, more than the 2147483647 a native routine can count.",
               fixed = TRUE)
  expect_error(active_cells(list(c(0, 2)), binwidth = 1e-12), "a native routine can count")
})

test_that("pair matrices larger than a native routine can fill are refused", {
  many <- rep(list(numeric()), 46341)
  msg <- "has 46341 cells: their 46341 x 46341 pair matrix exceeds the 2147483647 elements"
  expect_error(correlation_index(many, dt = 1, rec_time = c(0, 1)), msg, fixed = TRUE)
  expect_error(tiling_matrix(many, dt = 1, rec_time = c(0, 1)), msg, fixed = TRUE)
  expect_error(burst_overlap(rep(list(NULL), 46341)), paste0("`bursts` ", msg), fixed = TRUE)
  expect_error(coincidence_flags(seq_len(1e5), rep(list(numeric()), 30000), dt = 1),
               "The flags of 100000 spikes against 30000 trains exceed")
})

# the recording ----

test_that("the recording's start and end must make sense", {
  fns <- list(
    correlation_index = function(x) correlation_index(list(1, 2), dt = 1, rec_time = x),
    tiling_coefficient = function(x) tiling_coefficient(1, 2, dt = 1, rec_time = x),
    tiling_matrix = function(x) tiling_matrix(list(1, 2), dt = 1, rec_time = x),
    spike_counts = function(x) spike_counts(list(1, 2), binwidth = 1, rec_time = x),
    active_cells = function(x) active_cells(list(1, 2), binwidth = 1, rec_time = x)
  )
  expect_errors(fns, list(
    list("an end before the start", c(5, 1), "`rec_time` ends (1) before it starts (5)."),
    list("no length", c(2, 2), "`rec_time` has no length: it starts and ends at 2."),
    list("a span beyond doubles", c(-1e308, 1e308), "`rec_time` spans more time than a double can hold."),
    list("NA", c(0, NA), "`rec_time` must be two finite numbers, c(start, end), not c(0, NA)."),
    list("Inf", c(0, Inf), "`rec_time` must be two finite numbers, c(start, end), not c(0, Inf)."),
    list("one number", 10, "`rec_time` must be two finite numbers, c(start, end), not a vector of length 1."),
    list("text", c("0", "1"), "`rec_time` must be two finite numbers, c(start, end), not a character vector.")
  ))
  expect_error(correlation_index(list(numeric(), numeric()), dt = 1),
               "The trains hold no spike, so the recording's extent is unknown: give `rec_time`.",
               fixed = TRUE)
  expect_error(tiling_coefficient(3, c(3, 3), dt = 1),
               "The spikes all lie at 3, so the recording has no length: give `rec_time`.",
               fixed = TRUE)
})

# choices ----

test_that("switches must be TRUE or FALSE", {
  for (bad in list("yes", NA, c(TRUE, FALSE), 1)) {
    expect_error(cross_correlation(1, 2, max_lag = 1, nbins = 2, signed = bad),
                 "`signed` must be TRUE or FALSE")
    expect_error(burst_overlap(list(NULL), verbose = bad), "`verbose` must be TRUE or FALSE")
  }
})

test_that("selected cells must be cells of the trains, each once", {
  trains <- list(a = 1, b = 2, c = 3)
  fns <- list(
    correlation_index = function(x) correlation_index(trains, dt = 1, rec_time = c(0, 5), selected = x),
    tiling_matrix = function(x) tiling_matrix(trains, dt = 1, rec_time = c(0, 5), selected = x)
  )
  expect_errors(fns, list(
    list("unknown names", c("a", "z", "y"), "`selected` names cells that are not in `x`: 'z', 'y'."),
    list("NA names", c("a", NA), "`selected` holds NA."),
    list("position 0", c(0, 1), "`selected` must hold cell positions from 1 to 3."),
    list("a position past the end", 4, "`selected` must hold cell positions from 1 to 3."),
    list("a fraction", 1.5, "`selected` must hold cell positions from 1 to 3."),
    list("a repeat", c(2, 1, 2), "`selected` names cell 2 more than once."),
    list("a short logical", c(TRUE, FALSE),
         "`selected`, given as TRUE/FALSE, must have one value per cell (3) and no NA, not 2 values."),
    list("a list", list(1), "`selected` must give cells by position, by name or as TRUE/FALSE, not a list.")
  ))
  expect_error(correlation_index(list(1, 2), dt = 1, selected = "a"),
               "`selected` gives names, but `x` has none.", fixed = TRUE)
})

# bursts ----

test_that("burst_overlap refuses faulty bursts and divisors", {
  fn <- function(x) burst_overlap(x)
  expect_errors(list(burst_overlap = fn), list(
    list("a data frame", data.frame(start = 1, end = 2),
         "`bursts` must be a list with one element of bursts per cell, not a data frame."),
    list("a vector", list(a = c(1, 2)),
         "`bursts[[\"a\"]]` must be a data frame or matrix with columns `start` and `end`, not a numeric vector."),
    list("other columns", list(data.frame(from = 1, to = 2)),
         "`bursts[[1]]` must have columns `start` and `end`."),
    list("text times", list(data.frame(start = "1", end = 2)),
         "The start times of `bursts[[1]]` must be numeric, not a character vector."),
    list("NA", list(a = NULL, b = data.frame(start = c(1, 2), end = c(1.5, NA))),
         "`bursts[[\"b\"]]` has a missing or infinite end time at burst 2."),
    list("Inf", list(data.frame(start = -Inf, end = 1)),
         "`bursts[[1]]` has a missing or infinite start time at burst 1."),
    list("a start after its end", list(x = data.frame(start = c(0, 5), end = c(1, 4))),
         "Burst 2 of `bursts[[\"x\"]]` starts (5) after it ends (4)."),
    list("starts out of order", list(x = data.frame(start = c(5, 1), end = c(6, 2))),
         "The bursts of `bursts[[\"x\"]]` are not in ascending order of start: burst 2 starts (1) before burst 1 (5).")
  ))
  bursts <- list(data.frame(start = 0, end = 1), data.frame(start = 0.5, end = 2))
  fn <- function(x) burst_overlap(bursts, norm = x)
  expect_errors(list(burst_overlap = fn), list(
    list("too few divisors", 1, "`norm` must hold one finite, non-negative number per cell (2), not 1 values."),
    list("a negative divisor", c(1, -1), "not negative, missing or infinite values."),
    list("NA", c(1, NA), "not negative, missing or infinite values."),
    list("text", c("1", "2"), "not a character vector.")
  ))
})

# renamed arguments ----

test_that("the names of earlier releases still work, each with a warning naming the new one", {
  trains <- list(a = c(0.1, 0.5, 0.9, 1.4), b = c(0.12, 0.52, 1.1), c = c(0.3, 1.7))
  rec <- recording(trains, rec_time = c(0, 2))
  cases <- list(
    list("trains", quote(tiling_matrix(trains = trains, dt = 0.05, rec_time = c(0, 2))),
         quote(tiling_matrix(trains, dt = 0.05, rec_time = c(0, 2))), "use `x`"),
    list("trains", quote(correlation_index(trains = trains, dt = 0.05)),
         quote(correlation_index(trains, dt = 0.05)), "use `x`"),
    list("trains", quote(spike_counts(trains = rec, binwidth = 0.5)),
         quote(spike_counts(rec, binwidth = 0.5)), "use `x`"),
    list("n", quote(surrogates(rec, n = 2, seed = 1)),
         quote(surrogates(rec, n_surrogates = 2, seed = 1)), "use `n_surrogates`"),
    list("method", quote(surrogates(rec, 2, method = "jitter", width = 0.1, seed = 1)),
         quote(surrogates(rec, 2, null = "jitter", width = 0.1, seed = 1)), "use `null`"),
    list("by position", quote(surrogates(rec, 2, "jitter", width = 0.1, seed = 1)),
         quote(surrogates(rec, 2, null = "jitter", width = 0.1, seed = 1)), "takes `null` by name"),
    list("n", quote(pair_significance(rec, dt = 0.05, n = 3, seed = 2)),
         quote(pair_significance(rec, dt = 0.05, n_surrogates = 3, seed = 2)), "use `n_surrogates`"),
    list("pairs", quote(pair_significance(rec, dt = 0.05, n_surrogates = 3, seed = 2,
                                          pairs = rbind(c("a", "b")))),
         quote(pair_significance(rec, dt = 0.05, n_surrogates = 3, seed = 2,
                                 selected = rbind(c("a", "b")))), "use `selected`"),
    list("jitter_width", quote(cross_correlation(trains$a, trains$b, 0.5, 4, null = "jitter",
                                                 jitter_width = 0.1, nsurrogates = 3,
                                                 rec_time = c(0, 2), seed = 1)),
         quote(cross_correlation(trains$a, trains$b, 0.5, 4, null = "jitter", width = 0.1,
                                 n_surrogates = 3, rec_time = c(0, 2), seed = 1)), "use `width`"),
    list("parameters in ...", quote(detect_bursts(rec, min_spikes = 2)),
         quote(detect_bursts(rec, params = list(min_spikes = 2))), "params = list(min_spikes"),
    list("start, end, unit", quote(recording(list(a = c(100, 300)), end = 1000, unit = "ms")),
         quote(recording(list(a = c(100, 300)), rec_time = 1, time_unit = "ms")), "use `rec_time`")
  )
  for (case in cases) {
    expected <- eval(case[[3]])
    expect_warning(old <- eval(case[[2]]), case[[4]], fixed = TRUE, class = "brivane_deprecated",
                   label = case[[1]])
    expect_identical(old, expected, label = case[[1]])
  }
})

test_that("an argument a function does not take is an error naming it", {
  rec <- recording(list(a = c(0.1, 0.5), b = 0.3), rec_time = c(0, 1))
  # A folder that holds a recording, so that a batch over it gets as far as its report.
  folder <- tempfile("checks-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  write_spikes(rec, file.path(folder, "a.csv"))
  cases <- list(
    list(quote(tiling_matrix(rec, dt = 0.1, from = 3)), "`from` is not an argument of tiling_matrix()."),
    list(quote(surrogates(rec, 2, nul = "shift")), "`nul` is not an argument of surrogates()."),
    list(quote(window(rec, 0, 1, from = 3)), "`from` is not an argument of window()."),
    list(quote(analyse_recording(rec, time_unit = "ms")),
         "`time_unit` is not an argument of analyse_recording(); options of the file's reader go in `read = list(time_unit = ...)`."),
    list(quote(analyse_recording(rec, cutoff = 0.1)),
         "`cutoff` is not an argument of analyse_recording() for the max_interval burst method"),
    list(quote(analyse_recording(rec, read = list(time_unit = "ms"))),
         "`read` holds options of a file's reader, but `x` is not a file."),
    list(quote(surrogates(rec, 2, null = NA)), '`null` must be one of "shift", "jitter", "shuffle", not NA.'),
    list(quote(surrogates(rec, 2, width = 1e308)),
         "`width` (1e+308 s) is longer than the recording (1 s)"),
    list(quote(surrogates(rec, 1e9)), "surrogates (`n_surrogates`) of 3 spikes would take"),
    list(quote(analyse_recordings(folder, report = NA)), "`report` must be one folder name, not NA.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]])[1])
  }
})
