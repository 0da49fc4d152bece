# Analyses a recording: prints a short summary and draws its figures as PNG files.
#
# Usage: Rscript analyse-recording.R [RECORDING] [OUTPUT_FOLDER]
#   RECORDING      a spike file read_spikes() reads (default: the package's example)
#   OUTPUT_FOLDER  where the figures go (default: brivane-demo)
#
# The recording is taken to start at time 0 (or at its first spike, if that is earlier)
# and to end at its last spike.
suppressPackageStartupMessages(library(Brivane))

args <- commandArgs(trailingOnly = TRUE)
recording <- if (length(args) >= 1 && nzchar(args[[1]])) args[[1]] else
  system.file("extdata", "mea60.csv.gz", package = "Brivane")
output <- if (length(args) >= 2 && nzchar(args[[2]])) args[[2]] else "brivane-demo"

dt <- 0.005        # coincidence window, s
bin <- 0.1         # time bin for active cells, s
lag <- 0.05        # largest lag of the cross-correlation, s
auto_lag <- 0.5    # largest lag of the autocorrelation, s
top <- 5

started <- proc.time()[["elapsed"]]
trains <- read_spikes(recording)
n <- length(trains)
if (n < 2) stop("The recording needs at least two channels with spikes.", call. = FALSE)
firsts <- vapply(trains, `[`, numeric(1), 1)
lasts <- vapply(trains, function(x) x[length(x)], numeric(1))
rec_time <- c(min(0, firsts), max(lasts))
duration <- diff(rec_time)

# Summary ----
rates <- colSums(spike_counts(trains, binwidth = 1, rec_time = rec_time)) / duration
cat(sprintf("Recording: %s\n", recording))
cat(sprintf("%d cells, %s spikes, %.1f s (%.2f to %.2f s)\n", n,
            format(sum(lengths(trains)), big.mark = ","), duration, rec_time[1], rec_time[2]))
cat(sprintf("Mean firing rate: %.2f Hz per cell (from %.2f Hz in %s to %.2f Hz in %s)\n",
            mean(rates), min(rates), names(which.min(rates)), max(rates),
            names(which.max(rates))))

top_pairs <- function(m, k) {
  upper <- which(upper.tri(m) & !is.na(m), arr.ind = TRUE)
  values <- m[upper]
  best <- order(values, decreasing = TRUE)[seq_len(min(k, length(values)))]
  data.frame(cell1 = rownames(m)[upper[best, 1]], cell2 = colnames(m)[upper[best, 2]],
             value = values[best])
}
show_pairs <- function(pairs, what) {
  cat(sprintf("\nMost strongly correlated pairs by %s (dt = %g ms):\n", what, dt * 1000))
  for (i in seq_len(nrow(pairs))) {
    cat(sprintf("  %-8s %-8s %8.3f\n", pairs$cell1[i], pairs$cell2[i], pairs$value[i]))
  }
}
sttc <- tiling_matrix(trains, dt = dt, rec_time = rec_time)
by_tiling <- top_pairs(sttc, top)
show_pairs(by_tiling, "tiling coefficient")
ci <- correlation_index(trains, dt = dt, rec_time = rec_time)
show_pairs(top_pairs(ci, top), "correlation index")

# Network bursts: runs of bins in which at least half of the cells fire.
active <- active_cells(trains, binwidth = bin, rec_time = rec_time)
busy <- active$counts >= n / 2
runs <- rle(busy)
run_end <- cumsum(runs$lengths)
run_start <- run_end - runs$lengths + 1
bursts <- data.frame(start = active$breaks[run_start[runs$values]],
                     end = active$breaks[run_end[runs$values] + 1])
bursts$peak <- vapply(which(runs$values), function(r) {
  max(active$counts[run_start[r]:run_end[r]])
}, numeric(1))
cat(sprintf("\nNetwork bursts (bins of %g ms with at least half the cells active): %d\n",
            bin * 1000, nrow(bursts)))
if (nrow(bursts)) {
  cat("Strongest:\n")
  strongest <- bursts[order(bursts$peak, decreasing = TRUE)[seq_len(min(top, nrow(bursts)))], ]
  for (i in seq_len(nrow(strongest))) {
    cat(sprintf("  %8.1f to %8.1f s  %3d of %d cells active\n", strongest$start[i],
                strongest$end[i], as.integer(strongest$peak[i]), n))
  }
}

# Figures ----
dir.create(output, showWarnings = FALSE, recursive = TRUE)
# Each figure is drawn into a temporary file beside its destination and takes its name only
# once its device has closed: a drawing that fails leaves no half-written figure behind.
figure <- function(name, width, height, draw) {
  path <- file.path(output, name)
  partial <- tempfile(paste0(".", name, "-"), tmpdir = output, fileext = ".png")
  grDevices::png(partial, width = width, height = height, res = 110)
  device <- grDevices::dev.cur()
  on.exit({
    if (device %in% grDevices::dev.list()) grDevices::dev.off(device)
    unlink(partial)
  })
  draw()
  grDevices::dev.off(device)
  if (!isTRUE(file.size(partial) > 0) || !file.rename(partial, path)) {
    stop(sprintf("Could not write the figure %s.", path), call. = FALSE)
  }
  path
}

files <- character()
# The raster shows a minute of the recording, the one with the most network bursts.
window <- min(60, duration)
from <- rec_time[1]
if (nrow(bursts) && duration > window) {
  in_window <- vapply(bursts$start, function(t) sum(bursts$start >= t & bursts$start < t + window - 5), numeric(1))
  from <- max(rec_time[1], min(bursts$start[which.max(in_window)] - 5, rec_time[2] - window))
}
shown <- c(from, from + window)
files[1] <- figure("raster.png", 1400, 1000, function() {
  graphics::layout(matrix(1:3), heights = c(3.2, 1.2, 1.1))
  graphics::par(mar = c(0.5, 4.5, 2.5, 1), las = 1, mgp = c(3, 0.7, 0))
  graphics::plot(NA, xlim = shown, ylim = c(0.5, n + 0.5), xaxt = "n", xaxs = "i",
                 yaxt = "n", xlab = "", ylab = "",
                 main = sprintf("%s: %d cells, %.0f s of %.0f s", basename(recording), n,
                                window, duration))
  for (k in seq_len(n)) {
    x <- trains[[k]]
    x <- x[x >= shown[1] & x <= shown[2]]
    # a channel may have no spike in the minute shown
    if (length(x)) graphics::segments(x, k - 0.4, x, k + 0.4, col = "grey15", lwd = 0.7)
  }
  at <- seq(1, n, by = max(1, round(n / 15)))
  graphics::axis(2, at = at, labels = names(trains)[at], cex.axis = 0.7)
  graphics::par(mar = c(2.5, 4.5, 0.3, 1))
  bin_start <- active$breaks[-length(active$breaks)]
  near <- which(bin_start > shown[1] - 2 * bin & bin_start < shown[2] + bin)
  graphics::plot(bin_start[near], active$counts[near], type = "s", xlim = shown, xaxs = "i",
                 ylim = c(0, n), col = "firebrick", xlab = "", ylab = "active cells")
  graphics::abline(h = n / 2, lty = 3)
  graphics::par(mar = c(4, 4.5, 1.5, 1))
  # the histogram's plot shows every bin, however many fall into a pixel
  plot(active, xlim = rec_time, xaxs = "i", ylim = c(0, n), col = "firebrick",
       xlab = "time (s)", ylab = "active cells", main = "whole recording", cex.main = 0.9,
       font.main = 1)
  graphics::rect(shown[1], 0, shown[2], n, col = grDevices::adjustcolor("steelblue", 0.15),
                 border = "steelblue")
})

files[2] <- figure("tiling-matrix.png", 900, 820, function() {
  graphics::par(mar = c(4, 4, 3, 6))
  shown <- sttc
  diag(shown) <- NA
  colours <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
  limits <- range(shown, na.rm = TRUE)
  graphics::image(seq_len(n), seq_len(n), shown, col = colours, zlim = limits, axes = FALSE,
                  xlab = "", ylab = "",
                  main = sprintf("Spike time tiling coefficient, dt = %g ms", dt * 1000))
  at <- seq(1, n, by = max(1, round(n / 15)))
  graphics::axis(1, at = at, labels = rownames(sttc)[at], las = 2, cex.axis = 0.6)
  graphics::axis(2, at = at, labels = colnames(sttc)[at], las = 1, cex.axis = 0.6)
  graphics::box()
  # colour key
  usr <- graphics::par("usr")
  x0 <- usr[2] + 0.03 * diff(usr[1:2])
  x1 <- x0 + 0.04 * diff(usr[1:2])
  ys <- seq(usr[3], usr[4], length.out = length(colours) + 1)
  graphics::rect(x0, ys[-length(ys)], x1, ys[-1], col = colours, border = NA, xpd = TRUE)
  labels <- pretty(limits)
  labels <- labels[labels >= limits[1] & labels <= limits[2]]
  graphics::text(x1, usr[3] + (labels - limits[1]) / diff(limits) * diff(usr[3:4]),
                 format(labels), pos = 4, cex = 0.7, xpd = TRUE)
})

pair <- c(by_tiling$cell1[1], by_tiling$cell2[1])
files[3] <- figure("cross-correlation.png", 900, 600, function() {
  cch <- cross_correlation(trains[[pair[1]]], trains[[pair[2]]], max_lag = lag, nbins = 100)
  plot(cch, main = sprintf("Cross-correlation of %s and %s (%s after %s)", pair[1], pair[2],
                           pair[2], pair[1]), xlab = "lag (s)")
  graphics::abline(v = 0, lty = 3)
})

files[4] <- figure("autocorrelation.png", 900, 600, function() {
  plot(autocorrelation(trains, max_lag = auto_lag, nbins = 100),
       main = sprintf("Autocorrelation pooled over %d cells", n))
})

elapsed <- proc.time()[["elapsed"]] - started
cat(sprintf("\nAnalysed in %.1f s. Figures in %s:\n", elapsed, normalizePath(output)))
for (f in files) cat("  ", basename(f), "\n")
