#' Conventions shared by every function
#'
#' The statistics of the package take their arguments in one way and return their results
#' in one way; each help page relies on what is said here.
#'
#' @section Trains and time:
#' A train is a numeric vector of one cell's spike times in ascending order (ties allowed);
#' a recording is a list of trains, one per cell, named after the cells. Every time the
#' functions take or return (spike times, `dt`, `max_lag`, `binwidth`, `rec_time`) is in
#' one and the same unit, seconds in the examples.
#'
#' @section Arguments:
#' * `dt`: the half-width of a coincidence window around a spike.
#' * `rec_time`: the recording's start and end, `c(start, end)`. Statistics that depend on
#'   the recording's extent take it. By default it is the extent of the [recording()]
#'   given, which its subsets (`rec[1:10]`) keep, so a statistic of a subset is that of
#'   the same cells in the whole recording. For a plain list of trains it runs from the
#'   first to the last spike of the trains given, so a subset of the list has an extent
#'   of its own: pass `rec_time` for subsets. Spikes outside it are left out with a
#'   warning.
#' * `selected`: the cells of an all-pairs statistic to compute, by position, by name or
#'   as a logical vector; only the pairs among them are computed, in the order given.
#' * `max_lag` and `nbins`: a histogram of lags covers the lags up to `max_lag` in `nbins`
#'   bins of equal width.
#' * `binwidth`: the width of a time bin of binned counts, from the recording's start.
#'
#' @section Windows and bins:
#' Every coincidence window is closed: two spikes are coincident when their times differ
#' by at most `dt`, a difference of exactly `dt` included ([coincidence_count()],
#' [correlation_index()], [tiling_coefficient()], [coincidence_flags()]). A bin holds the
#' values from its lower edge up to but not including its upper edge; the last bin of a
#' lag histogram also holds a lag of exactly `max_lag`.
#'
#' @section Pair matrices:
#' [correlation_index()], [tiling_matrix()] and [burst_overlap()] return a matrix with one
#' row and one column per cell, named after the cells. Its diagonal is `NA`: a cell is not
#' paired with itself. A statistic that is undefined for a pair, such as one with a train
#' without spikes, is `NaN`.
#'
#' @name brivane-conventions
#' @aliases conventions
NULL
