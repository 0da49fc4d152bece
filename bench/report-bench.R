# Times write_report() of one analysis of a large array: how long the report takes to
# write on one core, and how large each of its files is.
#
# Usage: Rscript bench/report-bench.R [LIBRARY [CHANNELS [SECONDS [SCREENSHOT]]]]
#   LIBRARY     where the package is installed; "" or none: R's own library paths
#   CHANNELS    channels of the array, a square number (default 4096, a 64 x 64 grid)
#   SECONDS     the recording's length (default 600)
#   SCREENSHOT  a PNG file to write the report's main figures into, side by side
#               (default none; man/figures/report-4096.png for the README)
#
# The recording: every channel fires as a Poisson process at 0.3 to 2 Hz on a grid of
# electrodes 60 um apart, and about every 15 s the channels within 1 mm of a random
# point fire a volley together, so that the pairs' coefficients fall off with distance.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
channels <- if (length(args) >= 2) as.integer(args[[2]]) else 4096L
duration <- if (length(args) >= 3) as.numeric(args[[3]]) else 600
screenshot <- if (length(args) >= 4) args[[4]] else ""
suppressPackageStartupMessages(library(Brivane))
options(future.plan = "sequential")
data.table::setDTthreads(1L)

side <- as.integer(round(sqrt(channels)))
stopifnot(side * side == channels)
set.seed(1)
x <- rep((seq_len(side) - 1) * 60, times = side)
y <- rep((seq_len(side) - 1) * 60, each = side)
trains <- lapply(stats::runif(channels, 0.3, 2), function(rate) {
  stats::runif(stats::rpois(1L, rate * duration), 0, duration)
})
silent <- sample(channels, channels %/% 50)
trains[silent] <- list(numeric())
onsets <- cumsum(stats::rexp(ceiling(duration / 10), 1 / 15))
for (onset in onsets[onsets < duration - 2]) {
  centre <- stats::runif(2, 0, max(x))
  near <- which(sqrt((x - centre[1])^2 + (y - centre[2])^2) < 1000 & stats::runif(channels) < 0.85)
  near <- setdiff(near, silent)
  for (k in near) {
    trains[[k]] <- c(trains[[k]], onset + stats::rgamma(stats::rpois(1L, 6), 2, 2 / 0.06))
  }
}
trains <- lapply(trains, function(t) unique(sort(round(t[t < duration], 4))))
names(trains) <- sprintf("e%02d%02d", (seq_len(channels) - 1L) %% side + 1L,
                         (seq_len(channels) - 1L) %/% side + 1L)
rec <- recording(trains, rec_time = c(0, duration), x = x, y = y)
spikes <- sum(lengths(trains))

analysis_time <- system.time(a <- analyse_recording(rec, name = "generated 64 x 64 array"))
dir <- file.path(tempdir(), "report")
report_time <- system.time(write_report(a, dir))
files <- file.info(list.files(dir, full.names = TRUE))
cat(sprintf("%d channels x %.0f s, %s spikes, %d silent; %s pairs\n", channels, duration,
            format(spikes, big.mark = ","), length(silent),
            format(channels * (channels - 1) / 2, big.mark = ",")))
cat(sprintf("analyse_recording(): %.1f s elapsed\n", analysis_time[["elapsed"]]))
cat(sprintf("write_report():      %.1f s elapsed, %.1f s of CPU\n", report_time[["elapsed"]],
            report_time[["user.self"]] + report_time[["sys.self"]]))
sizes <- data.frame(file = basename(rownames(files)), MB = round(files$size / 1e6, 2))
print(sizes[order(-sizes$MB), ], row.names = FALSE)
cat(sprintf("largest table: %.1f MB; all files: %.1f MB\n",
            max(sizes$MB[grepl("\\.(csv|gz|npy)$", sizes$file)]), sum(sizes$MB)))

if (nzchar(screenshot)) {
  shown <- intersect(c("map", "tiling", "channels", "correlograms"), Brivane:::figure_names(a))
  images <- lapply(file.path(dir, paste0(shown, ".png")), png::readPNG)
  # Two figures a row, each scaled (by nearest pixel) to fit a cell of 1000 x 800.
  cell <- c(1000, 800)
  rows <- ceiling(length(images) / 2)
  grDevices::png(screenshot, width = 2 * cell[1], height = rows * cell[2])
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  graphics::plot.window(c(0, 2 * cell[1]), c(0, rows * cell[2]), xaxs = "i", yaxs = "i")
  for (k in seq_along(images)) {
    im <- images[[k]]
    f <- min(cell[1] / ncol(im), cell[2] / nrow(im))
    h <- round(nrow(im) * f)
    w <- round(ncol(im) * f)
    im <- im[round(seq(1, nrow(im), length.out = h)), round(seq(1, ncol(im), length.out = w)),
             1:3, drop = FALSE]
    left <- ((k - 1) %% 2) * cell[1] + (cell[1] - w) / 2
    top <- rows * cell[2] - ((k - 1) %/% 2) * cell[2] - (cell[2] - h) / 2
    graphics::rasterImage(im, left, top - h, left + w, top)
  }
  grDevices::dev.off()
  cat(sprintf("screenshot: %s\n", screenshot))
}
