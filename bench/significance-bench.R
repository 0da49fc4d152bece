# pair_significance() on the example recording (60 channels, 600 s, about 64,000 spikes):
# every pair (1770) against circular-shift surrogates, first sequentially, then on every
# core with plan(multicore); the two runs must agree exactly. One timed run per row: the
# work is seconds long, much longer than the noise of a single run.
# Usage: Rscript bench/significance-bench.R [LIBRARY [SURROGATES]]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 1) as.integer(args[[2]]) else 1000L
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages({
  library(Brivane)
  library(future)
})

trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
workers <- parallelly::availableCores()
cat(sprintf("%d cells, %d spikes, %d surrogates, dt = 5 ms, %d cores, %s, load average %s\n\n",
            length(trains), sum(lengths(trains)), n, workers,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1]))

run <- function(statistic) {
  pair_significance(trains, statistic, dt = 0.005, n_surrogates = n, seed = 1,
                    rec_time = c(0, 600))
}

cat("| statistic | plan | workers | wall time | per surrogate | same as sequential |\n",
    "|---|---|--:|--:|--:|---|\n", sep = "")
for (statistic in c("tiling", "correlation_index")) {
  plan(sequential)
  time <- system.time(reference <- run(statistic))[["elapsed"]]
  cat(sprintf("| %s | sequential | 1 | %.2f s | %.1f ms | – |\n", statistic, time,
              1000 * time / n))
  plan(multicore, workers = workers)
  time <- system.time(parallel <- run(statistic))[["elapsed"]]
  cat(sprintf("| %s | multicore | %d | %.2f s | %.1f ms | %s |\n", statistic, workers, time,
              1000 * time / n, identical(parallel, reference)))
  plan(sequential)
}

cat(sprintf("\nload average at the end: %s\n",
            strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1]))

# Where the sequential time goes, from 50 surrogates: drawing them, and the statistic.
layout <- Brivane:::train_layout(trains, c(0, 600))
draw <- Brivane:::surrogate_maker("shift", NULL)
set.seed(1)
draws <- replicate(50, draw(layout$trains, c(0, 600)), simplify = FALSE)
draw_time <- system.time(for (k in 1:50) draw(layout$trains, c(0, 600)))[["elapsed"]] / 50
tiling_time <- system.time(for (s in draws) tiling_matrix(s, 0.005, c(0, 600)))[["elapsed"]] / 50
index_time <- system.time(for (s in draws) correlation_index(s, 0.005, c(0, 600)))[["elapsed"]] / 50
cat(sprintf("\none surrogate: drawn in %.2f ms; tiling_matrix() %.1f ms, correlation_index() %.1f ms\n",
            1000 * draw_time, 1000 * tiling_time, 1000 * index_time))
