#' Coincidence flags of one train against every train
#'
#' Marks, spike by spike, whether each of `x` has a spike close to the spikes of
#' `train`. A spike at time `t2` of another train is close to a spike at `t1` when
#' their times differ by at most `dt`: a spike exactly `dt` before or after counts, as in
#' every window of the package (see [brivane-conventions]).
#'
#' @param train Spike times of the train whose spikes are flagged, in seconds, in
#'   ascending order.
#' @inheritParams correlation_index
#' @param dt Half-width of the window around each spike of `train`, in seconds: a
#'   positive number.
#' @param ... Arguments under the names of earlier releases (`trains` for `x`), which
#'   still work with a warning; any other argument is an error.
#' @return A logical matrix with one row per spike of `train` and one column per train of
#'   `x`, named after the cells: `TRUE` where that train has a spike in the window.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' flags <- coincidence_flags(trains[["ch12"]], trains, dt = 0.005)
#' # the fraction of ch12's spikes that each cell accompanies
#' round(colMeans(flags)[1:6], 2)
#' @export
coincidence_flags <- function(train, x, dt, ...) {
  old <- renamed_args(list(...), c(trains = "x"), "coincidence_flags()")
  if (!is.null(old$x)) x <- old$x
  check_train(train, "`train`")
  layout <- train_layout(x, extent = FALSE, arg = "x")
  dt <- check_positive(dt, "dt")
  spikes <- as.double(train)
  n1 <- length(spikes)
  n <- layout$n
  if (as.double(n1) * n > int_max) {
    stop_input("The flags of %d spikes against %d trains exceed the %d elements a native routine can fill.",
               n1, n, int_max)
  }
  flags <- matrix(FALSE, n1, n, dimnames = list(NULL, layout$names))
  if (n1 == 0L || n == 0L) return(flags)
  # The routine's window holds a spike exactly `dt` before and not one exactly `dt` after.
  # On the trains turned around in time every difference changes sign exactly, so that
  # call holds the spike after and not the one before: together, the closed window.
  before <- native_flags(spikes, layout$spikes, layout$counts, dt)
  after <- native_flags(-rev(spikes), -rev(layout$spikes), rev(layout$counts), dt)
  flags[] <- before != 0L | rev(after) != 0L
  flags
}

native_flags <- function(x, spikes, counts, dt) {
  .C("coincident_arr", x, length(x), spikes, counts, length(counts),
     result = integer(length(x) * length(counts)), dt, NAOK = TRUE,
     PACKAGE = "Brivane")$result
}
