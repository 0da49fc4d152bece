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
#' @return The coefficient of the two trains. `NaN` when a train
#'   has no spikes, or when one train's windows cover the whole recording and every spike
#'   of the other lies in them.
#' @seealso [correlation_index()], [coincidence_count()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' tiling_coefficient(trains[["ch12"]], trains[["ch13"]], dt = 0.005, rec_time = c(0, 600))
#' @export
tiling_coefficient <- function(train1, train2, dt, rec_time = NULL) {
  layout <- pair_layout(train1, train2, rec_time)
  dt <- check_positive(dt, "dt")
  .C("run_TM", layout$counts[1L], layout$counts[2L], dt, layout$rec_time, result = NA_real_,
     layout$trains[[1L]], layout$trains[[2L]], NAOK = TRUE, PACKAGE = "Brivane")$result
}

#' Spike time tiling coefficient of every pair of spike trains
#'
#' The [tiling coefficient][tiling_coefficient()] of every pair of `x` at the time
#' scale `dt`.
#'
#' @inheritParams tiling_coefficient
#' @inheritParams correlation_index
#' @param ... Arguments under the names of earlier releases (`trains` for `x`), which
#'   still work with a warning; any other argument is an error.
#' @return The symmetric matrix of the coefficients of every pair of
#'   `x` (of the `selected` cells, in the order given), named after the cells, with
#'   `NA` on its diagonal (see [brivane-conventions]) and, with `within`, for every pair
#'   of two groups.
#' @section Many cores and many machines:
#' The pairs are computed in pieces, shared out over the workers of the [future][future::plan]
#' plan in use: `future::plan(future::multicore)` for the cores of this machine,
#' `future::plan(future::cluster, workers = c("node1", "node2"))` for several machines, a
#' scheduler through the future.batchtools package. The values are the same, bit for bit,
#' under every plan and with any number of workers; by default (the sequential plan) the
#' pieces are computed here one after the other. A matrix too small for the split to pay is
#' one native call: under the sequential plan one whose estimated work fits in
#' `brivane.pairs_seconds` (see [brivane-options]), with several workers one whose futures
#' would not end sooner than the call (about 0.1 s of work on a machine of 15 cores).
#' Forked workers (multicore) find the trains in this session's memory; other workers
#' (multisession, cluster, a scheduler) are sent the trains of their pieces once with each
#' future.
#' Progress is reported through progressr (see [progressr::with_progress()]; nothing is
#' shown unless you ask for it), and an interrupt stops the computation within about a
#' second.
#' @seealso [tiling_coefficient()], [correlation_index()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' sttc <- tiling_matrix(trains, dt = 0.005, rec_time = c(0, 600))
#' round(sttc[1:4, 1:4], 3)
#' @export
tiling_matrix <- function(x, dt, rec_time = NULL, selected = NULL, within = NULL, ...) {
  old <- renamed_args(list(...), c(trains = "x"), "tiling_matrix()")
  if (!is.null(old$x)) x <- old$x
  layout <- train_layout(x, rec_time, arg = "x")
  groups <- channel_groups(x, within, layout$n)
  cells <- select_cells(selected, layout)
  if (!is.null(cells)) {
    layout <- new_layout(layout$trains[cells], layout$rec_time)
    groups <- groups[cells]
  }
  check_pair_matrix(layout$n)
  dt <- check_positive(dt, "dt")
  args <- list(rec_time = layout$rec_time, dt = dt)
  m <- if (is.null(groups)) {
    all_pairs(layout, "tiling_native", args, tiling_cost)
  } else {
    grouped_pairs(layout, groups, "tiling_native", args, tiling_cost)
  }
  new_pair_matrix(m, "tiling", dt, layout$rec_time)
}

# What the all-pairs routine costs: seconds per spike read (each pair reads both trains, the
# diagonal included) and per pair, 2.8 ns and 0.15 us on this machine's kernels
# (BENCHMARKS.md); the spike's figure is measured again in each session that splits a
# matrix, by timing `native` on `args` (see calibrated_cost()).
tiling_cost <- list(spike = 2.8e-9, pair = 0.15e-6, diagonal = TRUE, native = "tiling_native",
                    args = list(rec_time = c(0, 1000), dt = 0.005))

# The all-pairs routine's pair matrix over a layout: every pair on and above the diagonal.
tiling_native <- function(layout, rec_time, dt) {
  result <- matrix(NA_real_, layout$n, layout$n)
  result[] <- .C("tiling_arr", layout$spikes, layout$n, layout$counts, layout$first,
                 rec_time, dt, result = result, NAOK = TRUE, PACKAGE = "Brivane")$result
  result
}
