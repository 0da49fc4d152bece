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
positioned_recording <- function(trains, x, y, end = 30) recording(trains, rec_time = end, x = x, y = y)

# A phy folder `dir` holding `trains` as a sorter at 20 kHz writes them: cluster k - 1 is
# channel k, and every cluster is good.
write_phy_folder <- function(trains, dir) {
  dir.create(dir)
  samples <- round(unlist(trains, use.names = FALSE) * 20000)
  cluster <- rep(seq_along(trains) - 1L, lengths(trains))
  o <- order(samples)
  write_npy(file.path(dir, "spike_times.npy"), samples[o], "<u8", c(length(o), 1L))
  write_npy(file.path(dir, "spike_clusters.npy"), cluster[o], "<i4")
  writeLines("sample_rate = 20000.", file.path(dir, "params.py"))
  writeLines(c("cluster_id\tgroup", paste0(seq_along(trains) - 1L, "\tgood")),
             file.path(dir, "cluster_group.tsv"))
  dir
}

# A folder of recordings in the file formats read by name, one of them corrupt: with
# `more`, an NWB file and a phy folder too. Returns the folder; the corrupt file is
# "broken.csv".
recording_folder <- function(dir = tempfile("recordings-"), more = FALSE) {
  dir.create(dir)
  write_spikes(analysis_trains(5L, seed = 1L), file.path(dir, "first.csv"))
  write_spikes(analysis_trains(7L, seed = 2L), file.path(dir, "second.csv.gz"))
  write_spikes(analysis_trains(4L, seed = 3L), file.path(dir, "third.tsv"), sep = "\t")
  if (more) {
    write_nwb_units(recording(analysis_trains(6L, seed = 4L)), file.path(dir, "fourth.nwb"))
    write_phy_folder(analysis_trains(3L, seed = 5L), file.path(dir, "fifth"))
  }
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

# An analysis of `n` channels on a square grid 60 um apart (filled row by row), each
# channel with a few spikes in 60 s (so that 4096 channels stay fast), channels 5 and 7
# silent. Built once per size and kept for the session.
grid_analysis <- local({
  kept <- list()
  function(n) {
    key <- as.character(n)
    if (is.null(kept[[key]])) {
      side <- as.integer(ceiling(sqrt(n)))
      old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
      on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
        assign(".Random.seed", old, envir = globalenv()))
      set.seed(n)
      trains <- lapply(seq_len(n), function(i) sort(round(stats::runif(1L + stats::rpois(1L, 3), 0, 60), 4)))
      trains[c(5L, 7L)] <- list(numeric())
      names(trains) <- sprintf("e%04d", seq_len(n))
      rec <- recording(trains, rec_time = 60, x = rep((seq_len(side) - 1) * 60, side)[seq_len(n)],
                       y = rep((seq_len(side) - 1) * 60, each = side)[seq_len(n)])
      kept[[key]] <<- analyse_recording(rec, min_rate = 0.01, name = sprintf("grid of %d", n))
    }
    kept[[key]]
  }
})

# Draws `draw()` into a PNG file of `width` x `height` pixels and returns what it returned
# with the image (rows from the top, columns from the left, red, green, blue) as `image`.
drawn_png <- function(draw, width = 800, height = 700) {
  path <- tempfile(fileext = ".png")
  grDevices::png(path, width = width, height = height)
  drawn <- tryCatch(draw(), finally = grDevices::dev.off())
  image <- png::readPNG(path)
  unlink(path)
  list(drawn = drawn, image = image[, , 1:3, drop = FALSE])
}

# The colour of the pixel at device position (x, y) of `image` as c(red, green, blue).
pixel <- function(image, x, y) image[round(y) + 1L, round(x) + 1L, ]
