# The functions of one pair against the bare .C call of their routine, on two independent
# Poisson trains of 2 x 10^5 spikes each (one spike per second), drawn from a fixed seed:
# what the checks, the layout and the pieces add. Medians of bench::mark (at least 50 calls
# and one second each), the wrapper and its call taking turns over three rounds.
#
# Usage: Rscript bench/wrappers-bench.R [LIBRARY]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages(library(Brivane))
set.seed(20261226)
n <- 200000L
a <- cumsum(stats::rexp(n, 1))
b <- cumsum(stats::rexp(n, 1))
rec_time <- c(0, max(a, b))
cases <- list(
  list("tiling_coefficient(dt = 5 ms)", "run_TM",
       function() tiling_coefficient(a, b, dt = 0.005, rec_time = rec_time),
       function() .C("run_TM", n, n, 0.005, rec_time, result = NA_real_, a, b, NAOK = TRUE,
                     PACKAGE = "Brivane")$result),
  list("coincidence_count(dt = 5 ms)", "count_overlap",
       function() coincidence_count(a, b, dt = 0.005),
       function() .C("count_overlap", a, n, b, n, 0.005, result = 0L, NAOK = TRUE,
                     PACKAGE = "Brivane")$result),
  list("cross_correlation(max_lag = 50 ms, 50 bins)", "bin2_overlap",
       function() cross_correlation(a, b, max_lag = 0.05, nbins = 50),
       function() .C("bin2_overlap", a, n, b, n, 0.05, result = integer(50), 50L,
                     NAOK = TRUE, PACKAGE = "Brivane")$result))
median_of <- function(f) {
  m <- bench::mark(f(), min_iterations = 50, min_time = 1, check = FALSE, filter_gc = FALSE)
  as.double(m$median)
}
load <- function() strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1]
cat(sprintf("\nOne pair, 2 x %d spikes, %s, load average %s\n\n", n,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), load()))
cat("| function | routine | wrapper | .C call | wrapper / .C | rounds (wrapper / .C) |\n|---|---|--:|--:|--:|---|\n")
for (case in cases) {
  w <- numeric(3)
  r <- numeric(3)
  for (round in 1:3) {
    w[round] <- median_of(case[[3]])
    r[round] <- median_of(case[[4]])
  }
  cat(sprintf("| %s | %s | %.2f ms | %.2f ms | %.2f | %s |\n", case[[1]], case[[2]],
              1e3 * stats::median(w), 1e3 * stats::median(r), stats::median(w / r),
              paste(sprintf("%.2f", w / r), collapse = ", ")))
}
