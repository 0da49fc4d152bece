#' Coincidence count of two spike trains
#'
#' Counts the pairs of spikes, one from each train, whose times differ by at most `dt`.
#' Both edges of the window count: a spike exactly `dt` before or after another is
#' coincident with it. Every pair counts on its own, so one spike can take part in several
#' pairs and the count can exceed both spike counts.
#'
#' @param train1,train2 Spike times of the two trains, in seconds, in ascending order.
#' @param dt Half-width of the coincidence window, in seconds: a positive number.
#' @return The number of coincident pairs, a whole number stored as a double, so that
#'   counts beyond the integer range are exact too.
#' @seealso [correlation_index()] for the normalised count of every pair of trains.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' coincidence_count(trains[["ch12"]], trains[["ch13"]], dt = 0.005)
#' @export
coincidence_count <- function(train1, train2, dt) {
  layout <- pair_layout(train1, train2, extent = FALSE)
  dt <- check_positive(dt, "dt")
  x1 <- layout$trains[[1L]]
  x2 <- layout$trains[[2L]]
  # The routine reads each spike once whatever the count, so trains within the call's
  # budget of spikes take one call; a count past its int result comes back NA and is
  # counted again in pieces whose counts fit it.
  if (as.double(length(x1)) + length(x2) <= budget("lags_spikes")) {
    count <- native_count(x1, x2, dt)
    if (!is.na(count)) return(as.double(count))
  }
  pieces <- lag_pieces(x1, x2, dt, pairs = int_max, count = TRUE)
  sum(pieces[, "count"])
}

#' Correlation index of every pair of spike trains
#'
#' The correlation index of two trains is their [coincidence count][coincidence_count()]
#' within `dt`, scaled by the recording's duration over twice `dt`, divided by the product
#' of their spike counts. Trains that fire independently of each other have an index near
#' 1; trains that fire together have a larger one.
#'
#' @param x A [recording()], or a list of spike trains, one per cell: numeric vectors of spike times in
#'   seconds, each in ascending order. Their names are kept as the cells' names.
#' @param dt Half-width of the coincidence window, in seconds: a positive number.
#' @param rec_time The recording's start and end, in seconds, `c(start, end)`. By default
#'   the recording runs from the first to the last spike of `x`. Spikes outside it are
#'   left out, with a warning.
#' @param selected The cells to compare, by position, by name or as a logical vector over
#'   `x`; `NULL` (the default) for every cell. Only the pairs among them are
#'   computed, over the duration of the whole recording.
#' @param within Groups of cells whose pairs alone are computed, such as the wells of a
#'   multiwell plate: the name of a column of the recording's channel table (`"well"`;
#'   see [wells_from_names()]), or one group per cell of `x`. Each group's pairs are
#'   computed by calls of their own, so that a plate of 96 wells of 16 electrodes costs
#'   96 times 120 pairs; a pair of two groups, or with a cell of no group (`NA`), is `NA`.
#'   `NULL` (the default): every pair.
#' @param ... Arguments under the names of earlier releases (`trains` for `x`), which
#'   still work with a warning; any other argument is an error.
#' @return A symmetric matrix with one row and one column per cell (per selected cell, in
#'   the order given), named after the cells. The diagonal is `NA`, and so is every pair
#'   of two groups with `within`. A pair with a train without spikes is `NaN` (see
#'   [brivane-conventions]).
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
#' @seealso [tiling_matrix()] for a coefficient that does not depend on the firing rates.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' ci <- correlation_index(trains, dt = 0.005)
#' ci[1:4, 1:4]
#' correlation_index(trains, dt = 0.005, selected = c("ch12", "ch13", "ch57"))
#' @export
correlation_index <- function(x, dt, rec_time = NULL, selected = NULL, within = NULL, ...) {
  old <- renamed_args(list(...), c(trains = "x"), "correlation_index()")
  if (!is.null(old$x)) x <- old$x
  layout <- train_layout(x, rec_time, arg = "x")
  groups <- channel_groups(x, within, layout$n)
  check_pair_matrix(layout$n)
  dt <- check_positive(dt, "dt")
  cells <- select_cells(selected, layout)
  # Only the pairs among the selected cells are computed, each with the cell that comes
  # first in `x` as the routine's first train, and scaled by the whole recording.
  duration <- diff(layout$rec_time)
  part <- if (is.null(cells)) layout else new_layout(layout$trains[sort(cells)])
  part$names <- layout$names[if (is.null(cells)) seq_len(layout$n) else sort(cells)]
  args <- list(duration = duration, dt = dt)
  result <- if (is.null(groups)) {
    all_pairs(part, "index_native", args, index_cost)
  } else {
    grouped_pairs(part, groups[if (is.null(cells)) seq_len(layout$n) else sort(cells)],
                  "index_native", args, index_cost)
  }
  new_pair_matrix(if (is.null(cells)) result else result[rank(cells), rank(cells), drop = FALSE],
                  "correlation_index", dt, layout$rec_time)
}

# What the all-pairs routine costs: seconds per spike read (each pair reads both trains) and
# per pair, 1.8 ns and 0.35 us on this machine's kernels (BENCHMARKS.md); the spike's figure
# is measured again in each session that splits a matrix (see calibrated_cost()).
index_cost <- list(spike = 1.8e-9, pair = 0.35e-6, diagonal = FALSE, native = "index_native",
                   args = list(duration = 1000, dt = 0.005))

# The all-pairs routine's pair matrix over a layout: every pair above the diagonal.
index_native <- function(layout, duration, dt) {
  result <- matrix(NA_real_, layout$n, layout$n)
  result[] <- .C("count_overlap_arr", layout$spikes, layout$n, layout$counts, layout$first,
                 integer(layout$n), 1L, duration, dt, result = result, NAOK = TRUE,
                 PACKAGE = "Brivane")$result
  result
}
