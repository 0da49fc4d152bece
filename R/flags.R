#' Coincidence flags of one train against every train
#'
#' Marks, spike by spike, whether each of `trains` has a spike close to the spikes of
#' `train`. A spike at time `t2` of another train is close to a spike at `t1` when
#' `t1 - dt <= t2 < t1 + dt`: a spike exactly `dt` before counts, one exactly `dt` after
#' does not.
#'
#' @param train Spike times of the train whose spikes are flagged, in seconds, in
#'   ascending order.
#' @inheritParams correlation_index
#' @param dt Half-width of the window around each spike of `train`, in seconds: a
#'   positive number.
#' @return A logical matrix with one row per spike of `train` and one column per train of
#'   `trains`, named after the cells: `TRUE` where that train has a spike in the window.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' flags <- coincidence_flags(trains[["ch12"]], trains, dt = 0.005)
#' # the fraction of ch12's spikes that each cell accompanies
#' round(colMeans(flags)[1:6], 2)
#' @export
coincidence_flags <- function(train, trains, dt) {
  check_train(train, "`train`")
  counts <- check_trains(trains)
  dt <- check_positive(dt, "dt")
  n1 <- length(train)
  n <- length(trains)
  if (as.double(n1) * n > int_max) {
    stop_input("The flags of %d spikes against %d trains exceed the %d elements a native routine can fill.",
               n1, n, int_max)
  }
  result <- matrix(0L, n1, n)
  if (n1 > 0L && n > 0L) {
    result[] <- .C("coincident_arr", as.double(train), n1, spike_vector(trains), counts, n,
                   result = result, dt, NAOK = TRUE, PACKAGE = "Brivane")$result
  }
  flags <- result != 0L
  colnames(flags) <- names(trains)
  flags
}
