# Times analyse_recordings() on a folder of generated recordings, one after another and on
# every core of the machine, with and without the reports (figures, tables and pages).
#
# Usage: Rscript bench/analysis-bench.R [LIBRARY [RECORDINGS [REPEATS]]]
#   LIBRARY     where the package is installed; "" or none: R's own library paths, which
#               hold R's user library, where `make install` puts it
#   RECORDINGS  how many recordings of 60 channels x 10 minutes (default 20)
#   REPEATS     runs of each timing; the median is shown (default 3)
#
# The recordings are like the package's example: every channel fires as a Poisson process
# at 0.3 to 2 Hz, and about every 15 s most channels fire a volley together.
args <- commandArgs(trailingOnly = TRUE)
n_recordings <- if (length(args) >= 2) as.integer(args[[2]]) else 20L
repeats <- if (length(args) >= 3) as.integer(args[[3]]) else 3L
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages(library(Brivane))

generate <- function(seed, n = 60L, duration = 600) {
  set.seed(seed)
  trains <- lapply(stats::runif(n, 0.3, 2), function(rate) {
    stats::runif(stats::rpois(1L, rate * duration), 0, duration)
  })
  onsets <- cumsum(stats::rexp(60L, 1 / 15))
  for (onset in onsets[onsets < duration - 2]) {
    for (k in which(stats::runif(n) < 0.85)) {
      trains[[k]] <- c(trains[[k]], onset + stats::rgamma(stats::rpois(1L, 6), 2, 2 / 0.06))
    }
  }
  trains <- lapply(trains, function(x) unique(sort(round(x[x < duration], 4))))
  stats::setNames(trains, sprintf("ch%02d", seq_len(n)))
}

folder <- file.path(tempdir(), "recordings")
dir.create(folder)
for (k in seq_len(n_recordings)) {
  write_spikes(generate(k), file.path(folder, sprintf("culture%02d.csv.gz", k)))
}
spikes <- sum(vapply(list.files(folder, full.names = TRUE),
                     function(f) length(readLines(f)) - 1, numeric(1)))

time_batch <- function(report) {
  times <- vapply(seq_len(repeats), function(r) {
    out <- if (report) file.path(tempdir(), sprintf("report-%d", r))
    started <- proc.time()[["elapsed"]]
    batch <- analyse_recordings(folder, report = out)
    stopifnot(all(is.na(batch$recordings$error)))
    proc.time()[["elapsed"]] - started
  }, numeric(1))
  stats::median(times)
}

cores <- future::availableCores()
rows <- list()
future::plan(future::sequential)
rows$sequential <- c(tables = time_batch(FALSE), report = time_batch(TRUE))
started <- proc.time()[["elapsed"]]
future::plan(future::multisession, workers = cores)
invisible(future::value(future::future(NULL)))
startup <- proc.time()[["elapsed"]] - started
rows$parallel <- c(tables = time_batch(FALSE), report = time_batch(TRUE))
future::plan(future::sequential)

cat(sprintf("%d recordings of 60 channels x 600 s, %s spikes in all; R %s, %d cores; median of %d runs\n\n",
            n_recordings, format(spikes, big.mark = ","), getRversion(), cores, repeats))
cat("| plan | tables only (s) | with reports (s) | per recording, with report (s) |\n")
cat("|---|---:|---:|---:|\n")
cat(sprintf("| sequential | %.1f | %.1f | %.2f |\n", rows$sequential[["tables"]],
            rows$sequential[["report"]], rows$sequential[["report"]] / n_recordings))
cat(sprintf("| multisession, %d workers | %.1f | %.1f | %.2f |\n", cores,
            rows$parallel[["tables"]], rows$parallel[["report"]],
            rows$parallel[["report"]] / n_recordings))
cat(sprintf("\nStarting the %d workers took %.1f s (not counted above). Speed-up with reports: %.1fx.\n",
            cores, startup, rows$sequential[["report"]] / rows$parallel[["report"]]))
