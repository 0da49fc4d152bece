# Small generated recordings for the analysis and report tests.

# `n` channels firing at about 3 Hz for `duration` seconds, spike times rounded to 0.1 ms;
# ch2 also fires 2 ms after every spike of ch1, so that pair is the most strongly coupled.
# The session's random numbers are left as they were.
analysis_trains <- function(n = 6L, duration = 30, seed = 1L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  trains <- lapply(seq_len(n), function(i) {
    sort(round(stats::runif(stats::rpois(1L, 3 * duration), 0, duration - 0.01), 4))
  })
  names(trains) <- sprintf("ch%d", seq_len(n))
  trains$ch2 <- sort(unique(c(trains$ch2, round(trains$ch1 + 0.002, 4))))
  trains
}

# A recording of `trains` from 0 to `end` with the channels' positions, x and y in um.
positioned_recording <- function(trains, x, y, end = 30) recording(trains, end = end, x = x, y = y)

# A folder of recordings in the file formats read by name, one of them corrupt. Returns
# the folder; the corrupt file is "broken.csv".
recording_folder <- function(dir = tempfile("recordings-")) {
  dir.create(dir)
  write_spikes(analysis_trains(5L, seed = 1L), file.path(dir, "first.csv"))
  write_spikes(analysis_trains(7L, seed = 2L), file.path(dir, "second.csv.gz"))
  write_spikes(analysis_trains(4L, seed = 3L), file.path(dir, "third.tsv"), sep = "\t")
  writeLines(c("channel,time", "ch1,0.5", "ch1,0.75", "ch2,soon"), file.path(dir, "broken.csv"))
  writeLines("not a recording", file.path(dir, "notes.md"))
  dir
}

# Runs `code` with `n` local workers; the workers load the package from the library the
# tests run against, which run-tests.R puts first on .libPaths() and multisession passes on.
with_workers <- function(n, code) {
  old <- future::plan(future::multisession, workers = n)
  on.exit(future::plan(old), add = TRUE)
  force(code)
}
