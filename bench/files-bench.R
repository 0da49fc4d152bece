# Spike files of 5 million spikes (60 channels, an hour) written and read: text files, plain
# and gzip-compressed, with times of a few decimals (rounded to 0.1 ms) and with times that
# need all 17 digits (sample indices at 30 kHz over the sampling rate); NWB units tables;
# and, beside them, data.table's own fwrite and fread of the same two columns (without the
# checks, and with 15 significant digits, so not exact). The median of `REPEATS` runs.
# Then text files of many channels of one spike each, from 10^3 to CHANNELS (10^6 by
# default), half the channels with times of few decimals and half with times of 17 digits,
# alternating, so that no two neighbours are written alike: the time to write (with the
# read-back check) and to read, the median of `REPEATS` runs up to 10^5 channels, one run
# beyond.
# Usage: Rscript bench/files-bench.R [LIBRARY [REPEATS [CHANNELS]]]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it. REPEATS 0 leaves out the 5 million
# spikes; CHANNELS 0 leaves out the channels.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
repeats <- if (length(args) > 1) as.integer(args[[2]]) else 5L
max_channels <- if (length(args) > 2) as.numeric(args[[3]]) else 1e6
suppressPackageStartupMessages(library(Brivane))

median_time <- function(f, times = repeats) {
  stats::median(vapply(seq_len(times), function(i) {
    gc()
    t0 <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - t0
  }, numeric(1)))
}

dir <- tempfile("files-bench-")
dir.create(dir)
if (repeats > 0) {
  set.seed(20261225)
  n <- 5e6
  channels <- 60L
  duration <- 3600
  per <- round(n / channels)
  make <- function(times) {
    trains <- lapply(seq_len(channels), function(k) times(per))
    names(trains) <- sprintf("ch%02d", seq_len(channels))
    recording(trains, rec_time = c(0, duration))
  }
  cases <- list(
    decimals = make(function(m) sort(round(stats::runif(m, 0, duration), 4))),
    digits = make(function(m) sort(sample.int(duration * 30000, m)) / 30000)
  )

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
}

# Many channels of one spike each.
sizes <- 10^(3:6)
sizes <- sizes[sizes <= max_channels]
rows <- list()
for (m in sizes) {
  k <- seq_len(m)
  trains <- as.list(ifelse(k %% 2 == 0, k / 1000, k / 7 / 1000))
  names(trains) <- sprintf("ch%07d", k)
  rec <- recording(trains, rec_time = c(0, 1001))
  path <- file.path(dir, "channels.csv")
  runs <- if (m <= 1e5) max(1L, repeats) else 1L
  w <- median_time(function() write_spikes(rec, path), runs)
  r <- median_time(function() read_spikes(path), runs)
  stopifnot(identical(as.list(read_spikes(path)), as.list(rec)))
  rows[[length(rows) + 1L]] <- data.frame(channels = format(m, big.mark = ",", scientific = FALSE),
                                          MB = file.size(path) / 1e6, write_s = w, read_s = r,
                                          runs = runs)
}
if (length(rows)) {
  cat("\nText files of channels of one spike each\n")
  print(do.call(rbind, rows), row.names = FALSE, digits = 3)
}
unlink(dir, recursive = TRUE)
