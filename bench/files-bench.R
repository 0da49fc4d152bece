# Spike files of 5 million spikes (60 channels, an hour) written and read: text files, plain
# and gzip-compressed, with times of a few decimals (rounded to 0.1 ms) and with times that
# need all 17 digits (sample indices at 30 kHz over the sampling rate); NWB units tables;
# and, beside them, data.table's own fwrite and fread of the same two columns (without the
# checks, and with 15 significant digits, so not exact). The median of `REPEATS` runs.
# Usage: Rscript bench/files-bench.R [LIBRARY [REPEATS]]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
repeats <- if (length(args) > 1) as.integer(args[[2]]) else 5L
suppressPackageStartupMessages(library(Brivane))

median_time <- function(f) {
  stats::median(vapply(seq_len(repeats), function(i) {
    gc()
    t0 <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - t0
  }, numeric(1)))
}

set.seed(20261225)
n <- 5e6
channels <- 60L
duration <- 3600
per <- round(n / channels)
make <- function(times) {
  trains <- lapply(seq_len(channels), function(k) times(per))
  names(trains) <- sprintf("ch%02d", seq_len(channels))
  recording(trains, start = 0, end = duration)
}
cases <- list(
  decimals = make(function(m) sort(round(stats::runif(m, 0, duration), 4))),
  digits = make(function(m) sort(sample.int(duration * 30000, m)) / 30000)
)

dir <- tempfile("files-bench-")
dir.create(dir)
rows <- list()
for (name in names(cases)) {
  rec <- cases[[name]]
  for (ext in c(".csv", ".csv.gz")) {
    path <- file.path(dir, paste0(name, ext))
    w <- median_time(function() write_spikes(rec, path))
    r <- median_time(function() read_spikes(path))
    stopifnot(identical(as.list(read_spikes(path)), as.list(rec)))
    rows[[length(rows) + 1L]] <- data.frame(times = name, file = paste0("text", ext),
                                            MB = file.size(path) / 1e6, write_s = w, read_s = r)
  }
  plain <- data.frame(channel = rep(names(rec), lengths(rec)), time = rec$layout$spikes)
  path <- file.path(dir, paste0(name, "-fwrite.csv"))
  w <- median_time(function() data.table::fwrite(plain, path, showProgress = FALSE))
  r <- median_time(function() data.table::fread(path, showProgress = FALSE))
  rows[[length(rows) + 1L]] <- data.frame(times = name, file = "fwrite/fread alone",
                                          MB = file.size(path) / 1e6, write_s = w, read_s = r)
  if (requireNamespace("hdf5r", quietly = TRUE)) {
    path <- file.path(dir, paste0(name, ".nwb"))
    w <- median_time(function() write_nwb_units(rec, path))
    r <- median_time(function() read_nwb_units(path))
    rows[[length(rows) + 1L]] <- data.frame(times = name, file = "NWB units",
                                            MB = file.size(path) / 1e6, write_s = w, read_s = r)
  }
}
# A sorter's folder of the same spikes: sample indices (int64) and cluster ids (int32).
write_npy <- function(path, bytes, descr, n) {
  header <- sprintf("{'descr': '%s', 'fortran_order': False, 'shape': (%d,), }", descr, n)
  header <- paste0(header, strrep(" ", 117 - nchar(header)), "\n")
  writeBin(c(as.raw(c(0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59, 1, 0, 118, 0)), charToRaw(header),
             bytes), path)
}
phy <- file.path(dir, "phy")
dir.create(phy)
rec <- cases$digits
samples <- round(rec$layout$spikes * 30000)
o <- order(samples)
clusters <- rep(seq_len(channels), lengths(rec))[o]
write_npy(file.path(phy, "spike_times.npy"),
          writeBin(unclass(bit64::as.integer64(samples[o])), raw(), size = 8L), "<i8",
          length(samples))
write_npy(file.path(phy, "spike_clusters.npy"), writeBin(clusters, raw(), size = 4L), "<i4",
          length(samples))
writeLines("sample_rate = 30000.0", file.path(phy, "params.py"))
r <- median_time(function() read_phy(phy, groups = NULL))
rows[[length(rows) + 1L]] <- data.frame(times = "digits", file = "phy folder",
                                        MB = 12 * n / 1e6, write_s = NA, read_s = r)

cat(sprintf("%s spikes in %d channels, median of %d runs\n",
            format(n, big.mark = ",", scientific = FALSE), channels, repeats))
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
unlink(dir, recursive = TRUE)
