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
  check_train(train1, "`train1`")
  check_train(train2, "`train2`")
  dt <- check_positive(dt, "dt")
  pieces <- overlap_pieces(as.double(train1), as.double(train2), dt)
  sum(pieces[, "count"])
}

#' Correlation index of every pair of spike trains
#'
#' The correlation index of two trains is their [coincidence count][coincidence_count()]
#' within `dt`, scaled by the recording's duration over twice `dt`, divided by the product
#' of their spike counts. Trains that fire independently of each other have an index near
#' 1; trains that fire together have a larger one.
#'
#' @param trains A list of spike trains, one per cell: numeric vectors of spike times in
#'   seconds, each in ascending order. Their names are kept as the cells' names.
#' @param dt Half-width of the coincidence window, in seconds: a positive number.
#' @param rec_time The recording's start and end, in seconds, `c(start, end)`. By default
#'   the recording runs from the first to the last spike of `trains`. Spikes outside it are
#'   left out, with a warning.
#' @param selected The cells to compare, by position, by name or as a logical vector over
#'   `trains`; `NULL` (the default) for every cell. Only the pairs among them are
#'   computed, over the duration of the whole recording.
#' @return A symmetric matrix with one row and one column per cell (per selected cell, in
#'   the order given), named after the cells. The diagonal is `NA`. A pair with a train
#'   without spikes is `NaN`.
#' @seealso [tiling_matrix()] for a coefficient that does not depend on the firing rates.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' ci <- correlation_index(trains, dt = 0.005)
#' ci[1:4, 1:4]
#' correlation_index(trains, dt = 0.005, selected = c("ch12", "ch13", "ch57"))
#' @export
correlation_index <- function(trains, dt, rec_time = NULL, selected = NULL) {
  check_trains(trains)
  n <- length(trains)
  check_pair_matrix(n)
  dt <- check_positive(dt, "dt")
  ends <- train_ends(trains)
  rec_time <- check_rec_time(rec_time, ends)
  cells <- select_cells(selected, trains)
  trains <- clip_trains(trains, ends, rec_time)
  counts <- as.integer(lengths(trains, use.names = FALSE))

  result <- matrix(NA_real_, n, n, dimnames = cell_dimnames(trains))
  if (n >= 2L) {
    flags <- integer(n)
    if (!is.null(cells)) flags[cells] <- 1L
    result[] <- .C("count_overlap_arr", spike_vector(trains), n, counts,
                   first_positions(counts), flags, as.integer(is.null(cells)),
                   rec_time[2L] - rec_time[1L], dt, result = result,
                   NAOK = TRUE, PACKAGE = "Brivane")$result
    result <- mirror_upper(result)
  }
  if (is.null(cells)) result else result[cells, cells, drop = FALSE]
}

# The positions of the cells named by `selected`: positions, names or a logical vector.
select_cells <- function(selected, trains, arg = "selected") {
  if (is.null(selected)) return(NULL)
  n <- length(trains)
  if (is.character(selected)) {
    nm <- names(trains)
    if (is.null(nm)) stop_input("`%s` gives names, but `trains` has none.", arg)
    if (anyNA(selected)) stop_input("`%s` holds NA.", arg)
    cells <- match(selected, nm)
    if (anyNA(cells)) {
      stop_input("`%s` names cells that are not in `trains`: %s.", arg,
                 paste0("'", utils::head(selected[is.na(cells)], 5L), "'", collapse = ", "))
    }
  } else if (is.logical(selected)) {
    if (length(selected) != n || anyNA(selected)) {
      stop_input("`%s`, given as TRUE/FALSE, must have one value per cell (%d) and no NA, not %s.",
                 arg, n, if (anyNA(selected)) "NA" else sprintf("%d values", length(selected)))
    }
    cells <- which(selected)
  } else if (is.numeric(selected)) {
    if (anyNA(selected) || any(selected != round(selected)) || any(selected < 1) ||
        any(selected > n)) {
      stop_input("`%s` must hold cell positions from 1 to %d.", arg, n)
    }
    cells <- as.integer(selected)
  } else {
    stop_input("`%s` must give cells by position, by name or as TRUE/FALSE, not %s.",
               arg, describe(selected))
  }
  if (anyDuplicated(cells)) {
    stop_input("`%s` names cell %d more than once.", arg, cells[anyDuplicated(cells)])
  }
  cells
}
