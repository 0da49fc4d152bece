# Analyses a recording, or every recording in a folder: prints a summary and writes a
# report (figures, tables and an index.html page) into the output folder.
#
# Usage: Rscript analyse-recording.R [RECORDING] [OUTPUT_FOLDER] [WORKERS]
#   RECORDING      a recording (a .csv, .tsv or .txt spike file, compressed or not, an
#                  .nwb file or a phy folder), or a folder of them (default: the
#                  package's example recording)
#   OUTPUT_FOLDER  where the report goes (default: brivane-demo)
#   WORKERS        for a folder, how many recordings are analysed at once, each in an R
#                  process of its own (default: as many as the machine has cores)
#
# A recording is taken to start at time 0 (or at its first spike, if that is earlier) and
# to end at its last spike. The script is two calls of the package's functions, so a lab
# can copy it and change what it needs: see ?analyse_recording and ?analyse_recordings.
suppressPackageStartupMessages(library(Brivane))

args <- commandArgs(trailingOnly = TRUE)
arg <- function(k, default) if (length(args) >= k && nzchar(args[[k]])) args[[k]] else default
recording <- arg(1, system.file("extdata", "mea60.csv.gz", package = "Brivane"))
output <- arg(2, "brivane-demo")
workers <- as.integer(arg(3, future::availableCores()))

# The example's channels are named after their column and row on an 8 x 8 grid of
# electrodes 200 um apart (chCR), so their positions are known; give yours the same way,
# as a data frame of channel, x and y in um, to see the tiling coefficient against distance.
positions <- NULL
if (identical(recording, system.file("extdata", "mea60.csv.gz", package = "Brivane"))) {
  grid <- expand.grid(row = 1:8, col = 1:8)
  positions <- data.frame(channel = sprintf("ch%d%d", grid$col, grid$row),
                          x = (grid$col - 1) * 200, y = (grid$row - 1) * 200)
}

started <- proc.time()[["elapsed"]]
# A folder of recordings, not a phy folder (which is one recording).
if (dir.exists(recording) && !file.exists(file.path(recording, "spike_times.npy"))) {
  if (workers > 1) future::plan(future::multisession, workers = workers)
  progressr::handlers(global = interactive())
  batch <- analyse_recordings(recording, positions = positions, report = output)
  print(batch)
} else {
  analysis <- analyse_recording(recording, positions = positions)
  print(analysis)
  write_report(analysis, output)
}
elapsed <- proc.time()[["elapsed"]] - started
cat(sprintf("\nAnalysed in %.1f s. Report: %s\n", elapsed,
            file.path(normalizePath(output), "index.html")))
