#' Spike time tiling coefficient
#'
#' The tiling coefficient measures how strongly two trains fire together at the time
#' scale `dt`, without depending on their firing rates. For trains A and B, let `P_A` be
#' the fraction of A's spikes that have a spike of B within `dt`, and `T_A` the fraction
#' of the recording covered by windows of `dt` on either side of A's spikes (`P_B` and
#' `T_B` likewise). The coefficient is
#' \deqn{\frac{1}{2}\left(\frac{P_A - T_B}{1 - P_A T_B} + \frac{P_B - T_A}{1 - P_B T_A}\right)}{
#' ((P_A - T_B) / (1 - P_A T_B) + (P_B - T_A) / (1 - P_B T_A)) / 2}
#' It is 1 for identical trains, near 0 for independent ones and negative for trains that
#' avoid each other.
#'
#' @inheritParams coincidence_count
#' @param dt Half-width of the window around each spike, in seconds: a positive number.
#' @param rec_time The recording's start and end, in seconds, `c(start, end)`. By default
#'   the recording runs from the first to the last spike of the trains given. Spikes
#'   outside it are left out, with a warning.
#' @return `tiling_coefficient()`: the coefficient of the two trains. `NaN` when a train
#'   has no spikes, or when one train's windows cover the whole recording and every spike
#'   of the other lies in them.
#' @seealso [correlation_index()], [coincidence_count()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' tiling_coefficient(trains[["ch12"]], trains[["ch13"]], dt = 0.005, rec_time = c(0, 600))
#' @export
tiling_coefficient <- function(train1, train2, dt, rec_time = NULL) {
  check_train(train1, "`train1`")
  check_train(train2, "`train2`")
  dt <- check_positive(dt, "dt")
  trains <- list(train1, train2)
  ends <- train_ends(trains)
  rec_time <- check_rec_time(rec_time, ends)
  trains <- clip_trains(trains, ends, rec_time, labels = c("`train1`", "`train2`"))
  a <- as.double(trains[[1L]])
  b <- as.double(trains[[2L]])
  .C("run_TM", length(a), length(b), dt, rec_time, result = NA_real_, a, b,
     NAOK = TRUE, PACKAGE = "Brivane")$result
}

#' @rdname tiling_coefficient
#' @inheritParams correlation_index
#' @return `tiling_matrix()`: the symmetric matrix of the coefficients of every pair of
#'   `trains`, named after the cells. Its diagonal holds each train against itself: 1, or
#'   `NaN` for a train without spikes or whose windows cover the whole recording.
#' @examples
#' sttc <- tiling_matrix(trains, dt = 0.005, rec_time = c(0, 600))
#' round(sttc[1:4, 1:4], 3)
#' @export
tiling_matrix <- function(trains, dt, rec_time = NULL) {
  check_trains(trains)
  n <- length(trains)
  check_pair_matrix(n)
  dt <- check_positive(dt, "dt")
  ends <- train_ends(trains)
  rec_time <- check_rec_time(rec_time, ends)
  trains <- clip_trains(trains, ends, rec_time)
  counts <- as.integer(lengths(trains, use.names = FALSE))

  result <- matrix(NA_real_, n, n, dimnames = cell_dimnames(trains))
  if (n == 0L) return(result)
  result[] <- .C("tiling_arr", spike_vector(trains), n, counts, first_positions(counts),
                 rec_time, dt, result = result, NAOK = TRUE, PACKAGE = "Brivane")$result
  mirror_upper(result)
}
