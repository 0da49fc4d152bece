# A multiwell plate in one recording, for the tests of groups of channels.

# `wells` wells (A1, A2, ... by rows of 6) of `per_well` electrodes each, named like
# "A1_3", firing at about 2 Hz for `duration` seconds; the electrodes of a well also fire
# together at about 30 events a minute, each well at its own times, so that pairs within a
# well are coupled and pairs across wells are not. Each electrode has a position in µm on
# its well's grid. The session's random numbers are left as they were.
plate_recording <- function(wells = 24L, per_well = 8L, duration = 30, seed = 7L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  well <- sprintf("%s%d", LETTERS[(seq_len(wells) - 1L) %/% 6L + 1L], (seq_len(wells) - 1L) %% 6L + 1L)
  trains <- list()
  for (w in well) {
    events <- stats::runif(stats::rpois(1L, duration / 2), 0, duration - 1)
    for (k in seq_len(per_well)) {
      own <- stats::runif(stats::rpois(1L, 2 * duration), 0, duration - 0.01)
      joined <- events[stats::runif(length(events)) < 0.8]
      joined <- joined + stats::runif(length(joined), 0, 0.004)
      trains[[sprintf("%s_%d", w, k)]] <- sort(unique(round(c(own, joined), 4)))
    }
  }
  position <- seq_len(per_well) - 1L
  recording(trains, rec_time = c(0, duration), x = rep(200 * (position %% 4), wells),
            y = rep(200 * (position %/% 4), wells))
}
