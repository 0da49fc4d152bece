# The time bins of a recording: bins of `binwidth` from its start, as many as it takes to
# hold its end. The last bin is the one the end falls into, computed exactly as the native
# routines compute a spike's bin, so every spike from the start to the end lies in a bin.
time_bins <- function(rec_time, binwidth, ncells = 1L) {
  span <- (rec_time[2L] - rec_time[1L]) / binwidth
  nbins <- floor(span) + 1
  cells <- max(ncells, 1L)
  if (!is.finite(span) || nbins * cells > int_max) {
    size <- if (cells > 1L) {
      sprintf("%s bins for each of %d cells, %s counts in all", format(nbins, digits = 15),
              cells, format(nbins * cells, digits = 15))
    } else {
      sprintf("%s bins", format(nbins, digits = 15))
    }
    stop_input("`binwidth` (%s) is too small for a recording of %s s: it would make %s, more than the %d counts a native routine can fill.",
               shown(binwidth), format(rec_time[2L] - rec_time[1L], digits = 15), size,
               int_max)
  }
  list(n = as.integer(nbins), breaks = rec_time[1L] + (0:nbins) * binwidth)
}

#' Spike counts per time bin
#'
#' Counts, for every train, the spikes in consecutive time bins of width `binwidth`, from
#' the recording's start on. A bin holds the spikes from its lower edge up to but not
#' including its upper edge; the bins go on until the one that holds the recording's end.
#'
#' @inheritParams correlation_index
#' @param binwidth The width of a bin, in seconds: a positive number.
#' @return A matrix with one row per bin and one column per train, named after the cells,
#'   with the bins' edges as its attribute `breaks` (one more than the bins).
#' @seealso [active_cells()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' counts <- spike_counts(trains, binwidth = 1, rec_time = c(0, 600))
#' dim(counts)
#' # mean firing rate of each cell, in spikes per second
#' round(colMeans(counts)[1:6], 2)
#' @export
spike_counts <- function(trains, binwidth, rec_time = NULL) {
  layout <- train_layout(trains, rec_time)
  binwidth <- check_positive(binwidth, "binwidth")
  bins <- time_bins(layout$rec_time, binwidth, layout$n)
  result <- matrix(0, bins$n, layout$n, dimnames = list(NULL, layout$names))
  if (layout$n > 0L) {
    result[] <- .C("frate", layout$spikes, layout$counts, layout$n, layout$rec_time[1L],
                   layout$rec_time[2L], binwidth, bins$n, result = result, NAOK = TRUE,
                   PACKAGE = "Brivane")$result
  }
  attr(result, "breaks") <- bins$breaks
  result
}

#' Number of active cells per time bin
#'
#' Counts, for every time bin of width `binwidth`, the cells that fire at least once in
#' it. Bins that most cells take part in mark network bursts. The bins are those of
#' [spike_counts()].
#'
#' @inheritParams spike_counts
#' @return A histogram over time, a list of class `brivane_histogram` (see
#'   [plot.brivane_histogram()]) with the number of active cells per bin, `counts`, and
#'   the bins' edges, `breaks`.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' active <- active_cells(trains, binwidth = 0.1, rec_time = c(0, 600))
#' plot(active)
#' # the start of the bins that most cells fire in
#' head(active$breaks[order(active$counts, decreasing = TRUE)])
#' @export
active_cells <- function(trains, binwidth, rec_time = NULL) {
  layout <- train_layout(trains, rec_time)
  binwidth <- check_positive(binwidth, "binwidth")
  bins <- time_bins(layout$rec_time, binwidth)
  result <- integer(bins$n)
  if (layout$n > 0L) {
    call <- with_lines(.C("ns_count_activity", layout$spikes, layout$counts, layout$n,
                          layout$rec_time[1L], layout$rec_time[2L], binwidth, bins$n,
                          result = result, NAOK = TRUE, PACKAGE = "Brivane"))
    warn_lines(call$lines, "Spikes outside the bins were not counted")
    result <- call$value$result
  }
  new_histogram(result, bins$breaks, title = "Active cells", xlab = "time (s)",
                ylab = "active cells")
}
