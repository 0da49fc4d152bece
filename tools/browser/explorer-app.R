# Serves the explorer on a small generated recording, or on a batch of three small
# recordings (one of them unreadable), on a free port of 127.0.0.1, for
# tools/explorer-check.sh. Writes the port to FOLDER/port once the app is built, then
# serves until it is stopped.
# Usage: Rscript tools/browser/explorer-app.R recording|batch FOLDER
args <- commandArgs(trailingOnly = TRUE)
kind <- args[[1]]
folder <- args[[2]]
suppressPackageStartupMessages(library(Brivane))
dir.create(folder, recursive = TRUE, showWarnings = FALSE)
# chosen before the data's seeds are set, so that two checks at once pick different ports
port <- httpuv::randomPort(host = "127.0.0.1")

# `n` channels on a square grid of 200 um for `duration` seconds: Poisson spikes at 2 Hz,
# network bursts every few seconds in which most channels fire a few spikes, and ch2
# firing 3 ms after every spike of ch1.
generated <- function(n, duration, seed) {
  set.seed(seed)
  bursts <- cumsum(stats::runif(ceiling(duration / 3), 2, 5))
  bursts <- bursts[bursts < duration - 1]
  trains <- lapply(seq_len(n), function(i) {
    background <- stats::runif(stats::rpois(1L, 2 * duration), 0, duration)
    joined <- bursts[stats::runif(length(bursts)) < 0.8]
    in_bursts <- unlist(lapply(joined, function(b) b + sort(stats::runif(sample(3:6, 1L), 0, 0.15))))
    sort(round(c(background, in_bursts), 4))
  })
  names(trains) <- sprintf("ch%d", seq_len(n))
  trains$ch2 <- sort(unique(c(trains$ch2, round(trains$ch1 + 0.003, 4))))
  trains <- lapply(trains, function(t) t[t <= duration])
  side <- ceiling(sqrt(n))
  recording(trains, rec_time = c(0, duration), x = 200 * ((seq_len(n) - 1) %% side),
            y = 200 * ((seq_len(n) - 1) %/% side),
            group = rep_len(c("good", "mua"), n))
}

if (kind == "recording") {
  culture <- generated(16L, 60, 1L)
  app <- explore(culture, launch = FALSE, n_surrogates = 50)
} else {
  recordings <- file.path(folder, "recordings")
  dir.create(recordings, showWarnings = FALSE)
  write_spikes(generated(16L, 40, 2L), file.path(recordings, "culture-a.csv"))
  write_spikes(generated(9L, 30, 3L), file.path(recordings, "culture-b.csv"))
  writeLines(c("channel,time", "ch1,0.5", "ch1,soon"), file.path(recordings, "culture-c.csv"))
  app <- explore(analyse_recordings(recordings), launch = FALSE, n_surrogates = 50)
}
writeLines(as.character(port), file.path(folder, "port.tmp"))
invisible(file.rename(file.path(folder, "port.tmp"), file.path(folder, "port")))
shiny::runApp(app, port = port, host = "127.0.0.1", launch.browser = FALSE, quiet = TRUE)
