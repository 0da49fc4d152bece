# Binned counts over the whole recording. The native routines place a spike at time t in
# bin trunc((t - start) / binwidth) and skip (or report) one whose bin is not below the
# bins they are given; the recording's end can lie exactly on that edge, so the spikes at
# the end are counted here, in the last bin. Work is split so that every step sees a
# bounded share of the spikes and writes a bounded buffer: the peak memory is the result
# and little more, and R can be interrupted between steps. The spike counts are integers,
# filled cell by cell into the one result by tabulate() under the routines' bin rule: .C
# would copy a buffer in and out of every call and the result into its own storage, where
# the counts take no more than one write. Only where one cell's column of counts exceeds a
# buffer are they counted by the routine in time windows.

# The buffer a native call fills and the spikes it reads are the budgets `counts_bytes` and
# `counts_spikes` (R/options.R). The tests set smaller ones so that every way of splitting
# the work is taken on small inputs.

# A length within rounding error of a whole number of bins is that number of bins.
whole_tolerance <- 64 * .Machine$double.eps

# The number of bins of `binwidth` that cover the recording: a whole number of them, or
# one more, partial, that ends at the recording's end.
bin_count <- function(rec_time, binwidth) {
  span <- rec_time[2L] - rec_time[1L]
  q <- span / binwidth
  k <- round(q)
  n <- if (is.finite(q) && k >= 1 && abs(q - k) <= whole_tolerance * k) k else ceiling(q)
  if (!is.finite(n) || n > int_max) {
    stop_input("`binwidth` (%s) over a recording of length %s would make %s bins, more than the %d a native routine can count.",
               shown(binwidth), format(span, digits = 15),
               format(n, digits = 15, scientific = FALSE), int_max)
  }
  max(as.integer(n), 1L)
}

# The bins' edges: from the start in steps of `binwidth`; the last edge is the end.
bin_breaks <- function(rec_time, binwidth, n) {
  breaks <- rec_time[1L] + (0:n) * binwidth
  breaks[n + 1L] <- rec_time[2L]
  breaks
}

# What the size check says of a request for `n` bins.
bins_request <- function(rec_time, binwidth, n, ncells = NULL) {
  sprintf("`binwidth` = %s over a recording of length %s makes %s bins%s, which would take",
          shown(binwidth), format(rec_time[2L] - rec_time[1L], digits = 15),
          format(n, big.mark = ",", scientific = FALSE),
          if (is.null(ncells)) "" else sprintf(" for each of %d cell%s", ncells,
                                               if (ncells == 1L) "" else "s"))
}

# Consecutive groups of cells for one native call each, whose buffers of `column_bytes`
# per cell and whose spikes stay within the chunk sizes (a cell alone may exceed them).
cell_groups <- function(counts, column_bytes) {
  per_call <- max(1, floor(budget("counts_bytes") / column_bytes))
  most <- budget("counts_spikes")
  groups <- list()
  first <- 1L
  spikes <- 0
  for (k in seq_along(counts)) {
    if (k > first && (k - first + 1 > per_call || spikes + counts[k] > most)) {
      groups[[length(groups) + 1L]] <- first:(k - 1L)
      first <- k
      spikes <- 0
    }
    spikes <- spikes + counts[k]
  }
  if (length(counts)) groups[[length(groups) + 1L]] <- first:length(counts)
  groups
}

# The spike vector and counts of the cells `cells` (consecutive), copied only when they
# are not all of the layout's.
group_spikes <- function(layout, cells) {
  if (length(cells) == layout$n) return(list(spikes = layout$spikes, counts = layout$counts))
  if (length(cells) == 1L) {
    return(list(spikes = layout$trains[[cells]], counts = layout$counts[cells]))
  }
  last <- cells[length(cells)]
  from <- layout$first[cells[1L]]
  to <- layout$first[last] + layout$counts[last]
  list(spikes = layout$spikes[seq.int(from + 1, length.out = to - from)],
       counts = layout$counts[cells])
}

# The spikes at the recording's end, which the routines would place in bin n, one past the
# last: for each train that ends with such spikes, how many there are and the bin of the
# spike before them (NA if none).
end_spikes <- function(layout, start, binwidth, n) {
  nonempty <- which(layout$counts > 0L)
  last <- layout$spikes[layout$first[nonempty] + layout$counts[nonempty]]
  cells <- nonempty[(last - start) / binwidth >= n]
  at_end <- integer(length(cells))
  before <- rep(NA_real_, length(cells))
  for (j in seq_along(cells)) {
    q <- (layout$trains[[cells[j]]] - start) / binwidth
    inside <- sum(q < n)
    at_end[j] <- length(q) - inside
    if (inside) before[j] <- trunc(q[inside])
  }
  list(cells = cells, at_end = at_end, before = before)
}

# Bins `b0` to `b1 - 1` (0-based) of every train, for native calls over a time window:
# each spike's quotient is computed here as the routines compute it, spikes at the end are
# put into the last bin, and the routine is given the quotients less `b0` (exact below
# 2^53) with start 0 and width 1, so that it places each spike in the bin it has in the
# whole recording.
window_spikes <- function(layout, start, binwidth, n, b0, b1, positions, k) {
  pieces <- vector("list", layout$n)
  counts <- integer(layout$n)
  for (cell in seq_len(layout$n)) {
    from <- positions[cell, k]
    to <- positions[cell, k + 1L]
    if (to > from) {
      q <- (layout$trains[[cell]][(from + 1L):to] - start) / binwidth
      q[q >= n] <- n - 0.5
      pieces[[cell]] <- q - b0
      counts[cell] <- to - from
    }
  }
  list(spikes = as.double(unlist(pieces, use.names = FALSE)), counts = counts,
       nbins = as.integer(b1 - b0))
}

# For every train, the number of its spikes before each bin edge in `edges` (0-based bin
# numbers), by the bin each spike has; the last edge takes the spikes at the end too.
window_positions <- function(layout, start, binwidth, n, edges) {
  positions <- matrix(0L, layout$n, length(edges))
  for (cell in seq_len(layout$n)) {
    x <- layout$trains[[cell]]
    if (!length(x)) next
    q <- (x - start) / binwidth
    q[q >= n] <- n - 0.5
    positions[cell, ] <- findInterval(edges, trunc(q), left.open = TRUE)
  }
  positions[, length(edges)] <- layout$counts
  positions
}

# The bin of each spike of `x`, from 1, plus `offset`: the routines' rule, the quotient
# truncated, computed in the same two operations (less a subtraction of 0, which changes
# nothing). The spikes at the end get bin n + 1.
bin_of <- function(x, start, binwidth, offset = 0L) {
  q <- if (start == 0) x / binwidth else (x - start) / binwidth
  as.integer(q) + (offset + 1L)
}

# The position in an n by ncells count matrix of every spike of the layout, train after
# train; the spikes at the end, the last of their train, get the last bin of their column.
count_positions <- function(layout, start, binwidth, n) {
  positions <- integer(length(layout$spikes))
  for (cell in which(layout$counts > 0L)) {
    positions[seq.int(layout$first[cell] + 1L, length.out = layout$counts[cell])] <-
      run_bins(layout$trains[[cell]], start, binwidth, n, (cell - 1L) * n)
  }
  positions
}

# The bins of a run of spikes of one train, from 1, plus `offset`, the spikes at the end
# (bin n + 1) in bin n: the run is ascending, so they are its last ones.
run_bins <- function(x, start, binwidth, n, offset = 0L) {
  b <- bin_of(x, start, binwidth, offset)
  last <- n + offset
  if (b[length(b)] > last) b[b > last] <- last
  b
}

#' Spike counts per time bin
#'
#' Counts, for every train, the spikes in consecutive time bins of width `binwidth` that
#' cover the recording, from its start to its end. A bin holds the spikes from its lower
#' edge up to but not including its upper edge; a spike exactly at the recording's end is
#' counted in the last bin. When the recording's length is a whole number of bin widths
#' the bins are all of one width (binwidth 1 over 0 to 600 s gives 600 bins); otherwise
#' the last bin is partial, shorter than the others, and ends at the recording's end.
#'
#' The extent is the recording's own when `x` is a [recording()]; for a list of
#' trains it runs from the first to the last spike unless `rec_time` is given (see
#' [brivane-conventions]). The counts are computed in pieces, so the memory taken is the
#' result and little more; a request whose result would exceed the limit of
#' [brivane-limits] is refused before any work.
#'
#' @inheritParams correlation_index
#' @param x A [recording()], or a list of spike trains, one per cell: numeric
#'   vectors of spike times in seconds, each in ascending order.
#' @param binwidth The width of a bin, in seconds: a positive
#'   number.
#' @param ... Arguments under the names of earlier releases (`trains` for `x`), which
#'   still work with a warning; any other argument is an error.
#' @return An integer matrix of class `brivane_counts` with one row per bin and one column per
#'   train, named after the cells, with the bins' edges as its attribute `breaks` (one
#'   more than the bins; the last is the recording's end). Selecting rows and columns
#'   keeps the edges of the selected bins (see [print.brivane_counts()]).
#' @seealso [active_cells()].
#' @examples
#' rec <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' counts <- spike_counts(rec, binwidth = 1, rec_time = c(0, 600))
#' dim(counts)
#' # mean firing rate of each cell, in spikes per second
#' round(colMeans(counts)[1:6], 2)
#' # the first minute of two cells, with the bins' edges
#' counts[1:60, c("ch12", "ch13")]
#' # 0.7 s bins over 10 s: 14 bins of 0.7 s and a last one of 0.2 s
#' attr(spike_counts(list(a = c(0, 9.9)), 0.7, rec_time = c(0, 10)), "breaks")
#' @export
spike_counts <- function(x, binwidth, rec_time = NULL, ...) {
  old <- renamed_args(list(...), c(trains = "x"), "spike_counts()")
  if (!is.null(old$x)) x <- old$x
  layout <- train_layout(x, rec_time, arg = "x")
  binwidth <- check_positive(binwidth, "binwidth")
  rec_time <- layout$rec_time
  start <- rec_time[1L]
  n <- bin_count(rec_time, binwidth)
  ncells <- layout$n
  check_result_size(4 * as.double(n) * ncells + 8 * (as.double(n) + 1),
                    bins_request(rec_time, binwidth, n, ncells))
  breaks <- bin_breaks(rec_time, binwidth, n)
  spikes <- sum(as.double(layout$counts))
  column <- 4 * as.double(n) <= budget("counts_bytes")
  # One tabulate() of every spike's position makes the result, where the trains have fewer
  # spikes than the result has counts and an index of 4 bytes a spike is within its budget
  # or a quarter of the result. Trains with more spikes than bins are tabulated a run of
  # spikes at a time into their columns: their temporaries are then fewer than an index's.
  whole <- ncells > 0L && column && as.double(n) * ncells <= int_max &&
    spikes <= as.double(n) * ncells &&
    4 * spikes <= max(budget("counts_index"), as.double(n) * ncells)
  if (whole) {
    result <- tabulate(count_positions(layout, start, binwidth, n), n * ncells)
    dim(result) <- c(n, ncells)
    dimnames(result) <- list(NULL, layout$names)
  } else {
    result <- matrix(0L, n, ncells, dimnames = list(NULL, layout$names))
  }
  if (!whole && column) {
    # A train is binned whole where its temporaries (a quotient and a bin, 12 bytes a
    # spike) fit in the index's budget; a longer one in runs of as many spikes as a native
    # call reads, so that no quotient of it all is held at once.
    whole_train <- budget("counts_index") / 12
    most <- budget("counts_spikes")
    for (cell in which(layout$counts > 0L)) {
      x <- layout$trains[[cell]]
      m <- length(x)
      if (m <= whole_train) {
        result[, cell] <- tabulate(run_bins(x, start, binwidth, n), n)
        next
      }
      # An ascending run spans bins lo to hi, tabulated on their own and added to the
      # column there (the bin where two runs meet takes from both). The run's quotients
      # are computed in place of its copy, as bin_of() computes them.
      # In doubles where the result's positions pass the int range.
      base <- (cell - 1L) * if (as.double(n) * ncells <= int_max) n else as.double(n)
      for (from in seq.int(1, m, by = most)) {
        to <- min(m, from + most - 1)
        q <- if (start == 0) x[from:to] / binwidth else (x[from:to] - start) / binwidth
        lo <- min(as.integer(q[1L]), n - 1L)
        b <- as.integer(q) - (lo - 1L)
        if (b[length(b)] > n - lo) b[b > n - lo] <- n - lo
        at <- seq.int(base + lo + 1L, base + lo + b[length(b)])
        result[at] <- result[at] + tabulate(b, length(at))
      }
    }
  } else if (!column && ncells > 0L) {
    per_chunk <- max(1, floor(budget("counts_bytes") / (8 * ncells)))
    edges <- unique(c(seq(0, n, by = per_chunk), n))
    positions <- window_positions(layout, start, binwidth, n, edges)
    for (k in seq_len(length(edges) - 1L)) {
      part <- window_spikes(layout, start, binwidth, n, edges[k], edges[k + 1L],
                            positions, k)
      rows <- (edges[k] + 1):edges[k + 1L]
      result[rows, ] <- as.integer(.C("frate", part$spikes, part$counts, ncells, 0, 0, 1,
                                      part$nbins, result = double(part$nbins * as.double(ncells)),
                                      NAOK = TRUE, PACKAGE = "Brivane")$result)
    }
  }
  # In place: a helper function would share the matrix and so copy it.
  attr(result, "breaks") <- breaks
  class(result) <- counts_class
  result
}

#' Number of active cells per time bin
#'
#' Counts, for every time bin of width `binwidth`, the cells that fire at least once in
#' it. Bins that most cells take part in mark network bursts. The bins are those of
#' [spike_counts()]: they cover the recording, the last one holds a spike at the
#' recording's end and is partial when the recording is not a whole number of bins long.
#'
#' @inheritParams spike_counts
#' @param ... Arguments under the names of earlier releases (`trains` for `x`), which
#'   still work with a warning; any other argument is an error.
#' @return A histogram over time, a list of class `brivane_activity` (and
#'   `brivane_histogram`, see [plot.brivane_histogram()]) with the number of active cells
#'   per bin, `counts`, and the bins' edges, `breaks`. Selecting consecutive bins with
#'   `[` keeps their edges.
#' @examples
#' rec <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' active <- active_cells(rec, binwidth = 0.1, rec_time = c(0, 600))
#' plot(active)
#' # the start of the bins that most cells fire in
#' head(active$breaks[order(active$counts, decreasing = TRUE)])
#' # the first ten seconds
#' active[1:100]
#' @export
active_cells <- function(x, binwidth, rec_time = NULL, ...) {
  old <- renamed_args(list(...), c(trains = "x"), "active_cells()")
  if (!is.null(old$x)) x <- old$x
  layout <- train_layout(x, rec_time, arg = "x")
  binwidth <- check_positive(binwidth, "binwidth")
  rec_time <- layout$rec_time
  start <- rec_time[1L]
  n <- bin_count(rec_time, binwidth)
  check_result_size(12 * (as.double(n) + 1), bins_request(rec_time, binwidth, n))
  breaks <- bin_breaks(rec_time, binwidth, n)
  result <- integer(n)
  lines <- character()
  if (layout$n > 0L && 4 * (as.double(n) + 1) <= budget("counts_bytes") && n < int_max) {
    # One bin past the last takes the spikes at the end, so that none is reported.
    for (cells in cell_groups(layout$counts, 4 * (as.double(n) + 1))) {
      part <- group_spikes(layout, cells)
      call <- with_lines(.C("ns_count_activity", part$spikes, part$counts, length(cells),
                            start, rec_time[2L], binwidth, n + 1L, result = integer(n + 1L),
                            NAOK = TRUE, PACKAGE = "Brivane"))
      lines <- c(lines, call$lines)
      result <- result + call$value$result[seq_len(n)]
    }
    ends <- end_spikes(layout, start, binwidth, n)
    counted <- !is.na(ends$before) & ends$before == n - 1
    result[n] <- result[n] + sum(!counted)
  } else if (layout$n > 0L) {
    edges <- unique(c(seq(0, n, by = max(1, floor(budget("counts_bytes") / 4))), n))
    positions <- window_positions(layout, start, binwidth, n, edges)
    for (k in seq_len(length(edges) - 1L)) {
      part <- window_spikes(layout, start, binwidth, n, edges[k], edges[k + 1L],
                            positions, k)
      rows <- (edges[k] + 1):edges[k + 1L]
      call <- with_lines(.C("ns_count_activity", part$spikes, part$counts, layout$n, 0, 0,
                            1, part$nbins, result = integer(part$nbins), NAOK = TRUE,
                            PACKAGE = "Brivane"))
      lines <- c(lines, call$lines)
      result[rows] <- call$value$result
    }
  }
  warn_lines(lines, "Spikes outside the bins were not counted")
  h <- new_histogram(result, breaks, title = "Active cells", xlab = "time (s)",
                     ylab = "active cells")
  class(h) <- c("brivane_activity", class(h))
  h
}

counts_class <- c("brivane_counts", "matrix", "array")

# The rows `i` select, as positions, and whether they are consecutive bins.
selected_bins <- function(i, n) {
  rows <- seq_len(n)[i]
  if (anyNA(rows)) stop_input("The bins are selected by position, from 1 to %d.", n)
  list(rows = rows,
       consecutive = length(rows) > 0L && all(diff(rows) == 1L))
}

#' Print and subset binned counts
#'
#' The counts of [spike_counts()] are a matrix of class `brivane_counts` with the bins'
#' edges as attribute `breaks`. Selecting consecutive bins (rows), with any columns, keeps
#' the class and the edges of the selected bins; a selection of bins that are not
#' consecutive has no edges to keep and gives a plain matrix, as does a selection that
#' drops to a vector (a single column with `drop = TRUE`). The histogram of
#' [active_cells()] is subset by bins in the same way: `h[i]`.
#'
#' @param x Counts from [spike_counts()], or a histogram from [active_cells()].
#' @param i,j Bins (rows) and cells (columns) to select.
#' @param drop As for matrices: whether a single row or column becomes a vector.
#' @param n The number of bins and cells to print.
#' @param ... Ignored.
#' @return `print()`: `x`, invisibly. `[`: the selected counts.
#' @examples
#' counts <- spike_counts(list(a = c(0.5, 1.5, 1.7), b = 2.5), binwidth = 1,
#'                        rec_time = c(0, 3))
#' counts
#' attr(counts[2:3, ], "breaks")
#' counts[, "a"]
#' h <- active_cells(list(a = c(0.5, 1.5, 1.7), b = 2.5), binwidth = 1, rec_time = c(0, 3))
#' h[2:3]$breaks
#' @export
`[.brivane_counts` <- function(x, i, j, ..., drop = TRUE) {
  breaks <- attr(x, "breaks")
  n <- nrow(x)
  matrix_form <- nargs() - !missing(drop) >= 3L
  out <- NextMethod()
  if (!matrix_form || !is.matrix(out)) return(out)
  bins <- if (missing(i)) list(rows = seq_len(n), consecutive = n > 0L) else selected_bins(i, n)
  if (!bins$consecutive) {
    attr(out, "breaks") <- NULL
    return(out)
  }
  attr(out, "breaks") <- breaks[c(bins$rows, bins$rows[length(bins$rows)] + 1L)]
  class(out) <- counts_class
  out
}

#' @rdname sub-.brivane_counts
#' @export
format.brivane_counts <- function(x, ...) {
  breaks <- attr(x, "breaks")
  nb <- nrow(x)
  widths <- diff(breaks)
  c(sprintf("Spike counts: %d bin%s of %s from %s to %s, %d cell%s, %s spikes", nb,
            if (nb == 1L) "" else "s", format(widths[1L], digits = 6),
            format(breaks[1L], digits = 8), format(breaks[nb + 1L], digits = 8),
            ncol(x), if (ncol(x) == 1L) "" else "s",
            format(sum(x), big.mark = ",", scientific = FALSE)),
    if (nb > 1L && !isTRUE(all.equal(widths[nb], widths[1L]))) {
      sprintf("The last bin is partial: %s long.", format(widths[nb], digits = 6))
    })
}

#' @rdname sub-.brivane_counts
#' @export
print.brivane_counts <- function(x, n = 6L, ...) {
  breaks <- attr(x, "breaks")
  nb <- nrow(x)
  cat(format(x), sep = "\n")
  shown <- as.matrix(x[seq_len(min(n, nb)), seq_len(min(n, ncol(x))), drop = FALSE])
  rownames(shown) <- sprintf("[%s,", format(breaks[seq_len(nrow(shown))], digits = 6))
  if (length(shown)) print(shown)
  if (nb > n || ncol(x) > n) {
    cat(sprintf("... (%d x %d in all)\n", nb, ncol(x)))
  }
  invisible(x)
}

#' @export
as.matrix.brivane_counts <- function(x, ...) {
  attr(x, "breaks") <- NULL
  class(x) <- NULL
  x
}

#' @export
t.brivane_counts <- function(x) t(as.matrix(x))

#' @rdname sub-.brivane_counts
#' @export
`[.brivane_activity` <- function(x, i) {
  if (missing(i)) return(x)
  bins <- selected_bins(i, length(x$counts))
  if (!bins$consecutive) return(x$counts[bins$rows])
  rows <- bins$rows
  x$counts <- x$counts[rows]
  x$breaks <- x$breaks[c(rows, rows[length(rows)] + 1L)]
  x
}

# Methods for tables and figures ----

#' Summarise, reshape and draw binned counts
#'
#' `as.data.frame()` gives the counts of [spike_counts()] in long form, one row per cell
#' and bin: `channel` (a factor of the cells, in their order), `bin_start`, `bin_end` (in
#' seconds) and `count`; the active cells of [active_cells()] as one row per bin,
#' `bin_start`, `bin_end` and `active`. `summary()` gives their size and the distribution
#' of the counts. `plot()` draws the counts as an image, time along the x axis and one
#' row per cell from the top, each bin's shade its count (at most 40 cells named), and
#' the active cells as bars over time (see [plot.brivane_histogram()]).
#'
#' @param x,object Counts from [spike_counts()], or active cells from [active_cells()].
#' @param row.names,optional Not used.
#' @param window The stretch of time drawn: `c(start, end)` in seconds, or one number,
#'   the length of the busiest stretch; by default every bin.
#' @param main,xlab,ylab Title and axis labels.
#' @param col The colour of the largest counts.
#' @param ... `plot()` of counts: graphical parameters (see [graphics::par()]); any other
#'   argument is an error. `plot()` of active cells: the arguments of
#'   [plot.brivane_histogram()]. Other methods: not used.
#' @return `as.data.frame()`: a data frame. `summary()`: a list of class
#'   `summary.brivane_counts` or `summary.brivane_activity`. `plot()`: invisibly, a list of
#'   what was drawn: the `window` and, for counts, the positions `labelled` on the axis.
#' @examples
#' rec <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' counts <- spike_counts(rec, binwidth = 1, rec_time = c(0, 600))
#' head(as.data.frame(counts))
#' summary(counts)
#' plot(counts, window = c(0, 120))
#' active <- active_cells(rec, binwidth = 0.1, rec_time = c(0, 600))
#' summary(active)
#' head(as.data.frame(active))
#' plot(active, window = 30)
#' @name binned_methods
NULL

#' @rdname binned_methods
#' @export
as.data.frame.brivane_counts <- function(x, row.names = NULL, optional = FALSE, ...) {
  breaks <- attr(x, "breaks")
  nb <- nrow(x)
  cells <- colnames(x) %||% as.character(seq_len(ncol(x)))
  data.frame(channel = factor(rep(seq_along(cells), each = nb), levels = seq_along(cells),
                              labels = cells),
             bin_start = rep.int(breaks[-(nb + 1L)], length(cells)),
             bin_end = rep.int(breaks[-1L], length(cells)),
             count = as.vector(as.matrix(x)))
}

#' @rdname binned_methods
#' @export
summary.brivane_counts <- function(object, ...) {
  breaks <- attr(object, "breaks")
  m <- as.matrix(object)
  per_cell <- colSums(m)
  duration <- breaks[length(breaks)] - breaks[1L]
  structure(list(bins = nrow(m), cells = ncol(m), binwidth = breaks[2L] - breaks[1L],
                 rec_time = breaks[c(1L, length(breaks))], spikes = sum(per_cell),
                 empty_bins = if (length(m)) mean(m == 0) else NA_real_,
                 rate = if (length(per_cell)) {
                   stats::quantile(per_cell / duration, c(0, 0.25, 0.5, 0.75, 1),
                                   names = FALSE)
                 }),
            class = "summary.brivane_counts")
}

#' @rdname binned_methods
#' @export
print.summary.brivane_counts <- function(x, ...) {
  cat(sprintf("Spike counts of %d cell%s in %d bin%s of %s s (%s to %s s): %s spikes, %.0f%% of bins empty\n",
              x$cells, if (x$cells == 1L) "" else "s", x$bins, if (x$bins == 1L) "" else "s",
              format(x$binwidth, digits = 6), format(x$rec_time[1L], digits = 8),
              format(x$rec_time[2L], digits = 8), format(x$spikes, big.mark = ","),
              100 * x$empty_bins))
  if (length(x$rate)) {
    cat(sprintf("Firing rate per cell (Hz): min %s, quartiles %s, %s, %s, max %s\n",
                format(x$rate[1L], digits = 3), format(x$rate[2L], digits = 3),
                format(x$rate[3L], digits = 3), format(x$rate[4L], digits = 3),
                format(x$rate[5L], digits = 3)))
  }
  invisible(x)
}

#' @rdname binned_methods
#' @export
plot.brivane_counts <- function(x, window = NULL, main = NULL, xlab = "time (s)",
                                ylab = "cell", col = "grey10", ...) {
  dots <- graphical_args(list(...), "plot() for spike counts")
  breaks <- attr(x, "breaks")
  nb <- nrow(x)
  n <- ncol(x)
  extent <- breaks[c(1L, nb + 1L)]
  shown <- plot_window(window, extent, rep(breaks[-(nb + 1L)], rowSums(as.matrix(x))))
  bins <- which(breaks[-1L] > shown[1L] & breaks[-(nb + 1L)] < shown[2L])
  m <- as.matrix(x)[bins, , drop = FALSE]
  names <- colnames(x) %||% as.character(seq_len(n))
  if (is.null(main)) main <- sprintf("Spike counts of %d cell%s", n, if (n == 1L) "" else "s")
  top <- max(m, 1)
  op <- graphics::par(mar = c(4.5, 5, 3.5, 1), las = 1, mgp = c(3, 0.6, 0))
  on.exit(graphics::par(op))
  graphics::plot.new()
  do.call(graphics::plot.window,
          utils::modifyList(list(xlim = shown, ylim = c(max(n, 1L) + 0.5, 0.5), xaxs = "i",
                                 yaxs = "i"), dots))
  if (length(m)) {
    graphics::image(breaks[c(bins, bins[length(bins)] + 1L)], seq(0.5, n + 0.5), m,
                    col = grDevices::colorRampPalette(c("white", col))(64L),
                    zlim = c(0, top), add = TRUE, useRaster = length(bins) > 500L)
  }
  at <- channel_labels(n, names, raster_labels)
  graphics::axis(1)
  graphics::box()
  graphics::title(main = main, xlab = xlab)
  graphics::title(ylab = ylab, line = 3.8)
  invisible(list(window = shown, labelled = at))
}

#' @rdname binned_methods
#' @export
as.data.frame.brivane_activity <- function(x, row.names = NULL, optional = FALSE, ...) {
  n <- length(x$counts)
  data.frame(bin_start = x$breaks[-(n + 1L)], bin_end = x$breaks[-1L], active = x$counts)
}

#' @rdname binned_methods
#' @export
summary.brivane_activity <- function(object, ...) {
  counts <- object$counts
  n <- length(counts)
  structure(list(bins = n, binwidth = object$breaks[2L] - object$breaks[1L],
                 rec_time = object$breaks[c(1L, n + 1L)],
                 most = if (n) max(counts) else NA_integer_,
                 mean = if (n) mean(counts) else NA_real_,
                 silent_bins = sum(counts == 0L),
                 busiest = if (n) object$breaks[which.max(counts)] else NA_real_),
            class = "summary.brivane_activity")
}

#' @rdname binned_methods
#' @export
print.summary.brivane_activity <- function(x, ...) {
  cat(sprintf("Active cells in %d bin%s of %s s (%s to %s s): at most %s (first from %s s), %s on average; %d bin%s without a spike\n",
              x$bins, if (x$bins == 1L) "" else "s", format(x$binwidth, digits = 6),
              format(x$rec_time[1L], digits = 8), format(x$rec_time[2L], digits = 8),
              x$most, format(x$busiest, digits = 8), format(x$mean, digits = 3),
              x$silent_bins, if (x$silent_bins == 1L) "" else "s"))
  invisible(x)
}

#' @rdname binned_methods
#' @export
plot.brivane_activity <- function(x, window = NULL, ...) {
  n <- length(x$counts)
  starts <- x$breaks[-(n + 1L)]
  shown <- plot_window(window, x$breaks[c(1L, n + 1L)], rep(starts, x$counts))
  bins <- which(x$breaks[-1L] > shown[1L] & starts < shown[2L])
  if (length(bins) && length(bins) < n) x <- x[bins]
  plot.brivane_histogram(x, ...)
  invisible(list(window = shown))
}
