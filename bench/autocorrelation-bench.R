# The pooled autocorrelation from R on dense trains: what autocorrelation() costs on one
# train of 30,000 spikes at 500 Hz as max_lag grows (each spike has about 500 later spikes
# per second of lag), on three trains of 40,000 equal times and on 500 sparse trains of an
# hour at 2 Hz (where the cost of cutting the trains shows), each against one native
# call per train (the least the count can cost). Prints a markdown table for BENCHMARKS.md.
#
# Usage: Rscript bench/autocorrelation-bench.R [LIBRARY [REPETITIONS]]
#   LIBRARY      the library the package is installed in; "" or none: R's own library
#                paths, which hold R's user library, where `make install` puts it
#   REPETITIONS  runs of each call, the median reported (default 3)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
repetitions <- if (length(args) > 1) as.integer(args[[2]]) else 3L
suppressPackageStartupMessages(library(Brivane))

median_time <- function(call) {
  stats::median(vapply(seq_len(repetitions), function(k) system.time(call())[["elapsed"]],
                       numeric(1)))
}

# One call of the routine per train, added up: within the int range for these inputs.
one_call <- function(trains, max_lag, nbins) {
  Reduce(`+`, lapply(trains, function(x) {
    as.double(.C("arraywide_autocorr", as.double(x), length(x), 1L, max_lag / nbins,
                 as.integer(nbins) - 1L, result = integer(nbins), PACKAGE = "Brivane")$result)
  }))
}

set.seed(1)
train <- list(sort(stats::runif(30000, 0, 60)))
equal <- rep(list(rep(5, 40000)), 3)
sparse <- lapply(1:500, function(i) sort(stats::runif(7200, 0, 3600)))
cases <- c(lapply(c(2, 4, 6, 8, 10), function(lag) {
  list(what = "30,000 spikes at 500 Hz", trains = train, max_lag = lag)
}), list(list(what = "3 trains of 40,000 equal times", trains = equal, max_lag = 1),
         list(what = "500 trains of 7,200 spikes over 1 h", trains = sparse, max_lag = 0.5)))

cat("| trains | max_lag | pairs counted | autocorrelation() | a native call per train | calls |\n")
cat("|---|---:|---:|---:|---:|---:|\n")
for (case in cases) {
  nbins <- 100
  h <- autocorrelation(case$trains, case$max_lag, nbins)
  direct <- one_call(case$trains, case$max_lag, nbins)
  if (!identical(h$counts, direct)) stop("the counts differ from one native call's")
  layout <- Brivane:::new_layout(case$trains)
  runs <- Brivane:::interval_runs(layout, case$max_lag / nbins, nbins)
  calls <- length(Brivane:::run_calls(runs[runs$sign > 0, ])) +
    length(Brivane:::run_calls(runs[runs$sign < 0, ]))
  r <- median_time(function() autocorrelation(case$trains, case$max_lag, nbins))
  d <- median_time(function() one_call(case$trains, case$max_lag, nbins))
  cat(sprintf("| %s | %g s | %s | %.2f s | %.2f s | %d |\n", case$what, case$max_lag,
              format(sum(h$counts), big.mark = ","), r, d, calls))
}
