# What one all-pairs call costs per spike read when it runs alone and when every core runs
# one at the same time: the floor under any split of the pairs over the workers of a plan.
# Pieces of 20 to 130 cells of one hour at 2 Hz (about 7200 spikes each, Poisson, fixed
# seed), the sizes the split cuts a 4096-channel hour into; each process times every size in
# turn, in a random order, six times, and the table gives the medians. From the figure on all
# cores follows the least time the 4096-channel hour can take on them: its 1.21 x 10^11
# spike reads (both trains of each of its 8.4 million pairs, the diagonal included) at that
# cost, over that many cores.
#
# Usage: Rscript bench/concurrency-bench.R [LIBRARY [WORKERS]]
# LIBRARY: where the package is installed; "" or none: R's own library paths. WORKERS: the
# processes run at once (default: every core, parallelly::availableCores()).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages(library(Brivane))
ns <- asNamespace("Brivane")
workers <- if (length(args) > 1) as.integer(args[[2]]) else parallelly::availableCores()
sizes <- c(20L, 40L, 87L, 130L)
duration <- 3600
set.seed(20261222)
trains <- lapply(seq_len(1024), function(k) {
  t <- cumsum(stats::rexp(9000, 2))
  t[t < duration]
})

# ns per spike read of tiling_arr over `m` cells drawn from the trains, by one process.
per_read <- function(m) {
  layout <- ns$new_layout(trains[sort(sample(length(trains), m))], c(0, duration))
  calls <- max(1L, round(20000 / (m * m)))
  start <- proc.time()[["elapsed"]]
  for (i in seq_len(calls)) ns$tiling_native(layout, c(0, duration), 0.005)
  seconds <- (proc.time()[["elapsed"]] - start) / calls
  1e9 * seconds / (m * (m + 1) / 2 * 2 * mean(layout$counts))
}
timings <- function(seed) {
  set.seed(seed)
  out <- matrix(NA_real_, 6, length(sizes))
  for (r in 1:6) for (j in sample(seq_along(sizes))) out[r, j] <- per_read(sizes[j])
  out
}

load <- function() strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1]
started <- load()
alone <- timings(1)
together <- do.call(rbind, parallel::mclapply(seq_len(workers), timings, mc.cores = workers))
again <- timings(2)
alone <- rbind(alone, again)
cat(sprintf("\ntiling_arr per spike read (dt 5 ms, trains of an hour at 2 Hz): one process alone, and %d processes at once; %s, load average %s at the start, %s at the end\n\n",
            workers, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), started, load()))
cat("| cells a piece | trains' size | alone: ns per spike read | ", workers,
    " at once: ns per spike read | at once / alone |\n|--:|--:|--:|--:|--:|\n", sep = "")
a <- apply(alone, 2, stats::median)
t <- apply(together, 2, stats::median)
for (j in seq_along(sizes)) {
  cat(sprintf("| %d | %.1f MB | %.2f | %.2f | %.2f |\n", sizes[j], sizes[j] * 7200 * 8 / 1e6,
              a[j], t[j], t[j] / a[j]))
}
reads <- 4096 * 4097 / 2 * 2 * 7199
cat(sprintf("\nThe 4096-channel hour's %.3g spike reads at %.2f ns each (pieces of 87 cells, %d at once) take %.1f s on %d cores, at %.2f ns (alone) %.1f s: the least a split of it can take here.\n",
            reads, t[3], workers, reads * t[3] * 1e-9 / workers, workers, a[3],
            reads * a[3] * 1e-9 / workers))
