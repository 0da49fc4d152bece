# spike_counts() beside numpy on the same spikes: 60 trains of 10^5 spikes over 600 s,
# binned at 1 s, 10 ms and 1 ms. numpy (Debian's python3-numpy) is timed by
# bench/counts-bench.py on the spikes this script writes; both sides time the whole step
# from the flat spike vector and the counts per train to the count matrix. Then the peak
# memory of spike_counts() against the size of its result, on 10 trains of 10^6 spikes at
# 1 ms (the case that used to take 2.5 times its result).
# Usage: Rscript bench/counts-bench.R [LIBRARY [PYTHON]]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
python <- if (length(args) > 1) args[[2]] else "/usr/bin/python3"
suppressPackageStartupMessages(library(Brivane))

median_time <- function(f, times = 15L) {
  f()
  stats::median(vapply(seq_len(times), function(i) {
    t0 <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - t0
  }, numeric(1)))
}

set.seed(20261223)
ncells <- 60L
per_cell <- 1e5L
duration <- 600
trains <- lapply(seq_len(ncells), function(k) sort(stats::runif(per_cell, 0, duration)))
names(trains) <- sprintf("ch%02d", seq_len(ncells))
rec <- recording(trains, rec_time = c(0, duration))

# The spikes for numpy: the flat vector and the counts, as little-endian binary.
data <- tempfile(fileext = ".bin")
counts_file <- tempfile(fileext = ".bin")
writeBin(rec$layout$spikes, data, size = 8L, endian = "little")
writeBin(rec$layout$counts, counts_file, size = 4L, endian = "little")

# The machine's speed drifts from minute to minute when it is shared, so the two sides
# take turns: in each of three rounds numpy runs, then R, and each round gives a ratio.
widths <- c(1, 0.01, 0.001)
rows <- list()
for (round in 1:3) {
  out <- system2(python, c("bench/counts-bench.py", data, counts_file, duration, widths),
                 stdout = TRUE)
  numpy <- utils::read.table(text = out, header = TRUE)
  for (w in widths) {
    r <- median_time(function() spike_counts(rec, binwidth = w))
    l <- median_time(function() spike_counts(trains, binwidth = w, rec_time = c(0, duration)))
    a <- median_time(function() active_cells(rec, binwidth = w))
    nb <- numpy[numpy$binwidth == w, ]
    first <- spike_counts(rec, binwidth = w)[, 1]
    rows[[length(rows) + 1L]] <- data.frame(
      round = round, binwidth = w, bins = duration / w,
      recording_ms = 1000 * r, list_ms = 1000 * l, active_ms = 1000 * a,
      numpy_histogram_ms = 1000 * nb$histogram, numpy_bincount_ms = 1000 * nb$bincount,
      bincount_over_recording = nb$bincount / r,
      same_counts = nb$checksum == sum(first * seq_along(first)))
  }
}
cat(sprintf("spike_counts() against numpy: %d trains of %d spikes over %g s, median of 15 runs\n",
            ncells, per_cell, duration))
print(do.call(rbind, rows), row.names = FALSE, digits = 3)

# Peak memory: R's largest heap in the call beyond what it held before (garbage not yet
# collected included), against the result's size.
peak_memory <- function(x, binwidth, count = spike_counts) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2L])
  invisible(gc(reset = TRUE))
  counts <- count(x, binwidth)
  peak <- sum(gc()[, 6L]) - before
  c(peak = peak, result = as.double(utils::object.size(counts)) / 2^20)
}
# The call as it was before the counts were computed in pieces: the whole matrix handed to
# one native call and assigned back.
previous_counts <- function(x, binwidth) {
  layout <- x$layout
  n <- as.integer(floor(diff(layout$rec_time) / binwidth) + 1)
  result <- matrix(0, n, layout$n)
  result[] <- .C("frate", layout$spikes, layout$counts, layout$n, layout$rec_time[1L],
                 layout$rec_time[2L], binwidth, n, result = result, NAOK = TRUE,
                 PACKAGE = "Brivane")$result
  attr(result, "breaks") <- layout$rec_time[1L] + (0:n) * binwidth
  result
}
set.seed(20261224)
big <- recording(lapply(1:10, function(k) sort(stats::runif(1e6, 0, duration))),
                 rec_time = c(0, duration))
cat("\nPeak memory of spike_counts() at 1 ms, in MB:\n")
for (case in list(list("10 trains of 10^6 spikes", big), list("60 trains of 10^5 spikes", rec))) {
  for (way in list(list("now", spike_counts), list("before", previous_counts))) {
    m <- peak_memory(case[[2]], 0.001, way[[2]])
    cat(sprintf("  %-26s %-6s peak %5.0f for a result of %5.0f (%.2f times)\n", case[[1]],
                way[[1]], m[["peak"]], m[["result"]], m[["peak"]] / m[["result"]]))
  }
}
