# Pair matrices: a statistic of every pair of cells, one row and one column per cell. A
# numeric matrix underneath (so that matrix code works on it), with the statistic's name,
# its coincidence window and the recording's extent as attributes.

pair_matrix_class <- c("brivane_pair_matrix", "matrix", "array")

# The statistics whose matrix is symmetric, one value per unordered pair.
symmetric_statistics <- c("tiling", "correlation_index")

# A pair matrix from a square numeric matrix `m`, without checks.
new_pair_matrix <- function(m, statistic, dt = NULL, rec_time = NULL) {
  attr(m, "statistic") <- statistic
  attr(m, "dt") <- dt
  attr(m, "rec_time") <- rec_time
  class(m) <- pair_matrix_class
  m
}

# `x` if it is a square numeric matrix with the same cells along both sides and a
# statistic's name, else an error saying what is wrong.
validate_pair_matrix <- function(x) {
  m <- unclass(x)
  if (!is.matrix(m) || !is.numeric(m) || nrow(m) != ncol(m)) {
    stop_input("A pair matrix must be a square numeric matrix, not %s.", describe(m))
  }
  if (!identical(rownames(m), colnames(m))) {
    stop_input("A pair matrix must name the same cells along its rows and columns.")
  }
  statistic <- attr(x, "statistic")
  if (!is.character(statistic) || length(statistic) != 1L || is.na(statistic)) {
    stop_input("A pair matrix must name its statistic, not %s.", describe(statistic))
  }
  x
}

# The positions that index `i` selects of `n` cells named `names`.
index_positions <- function(i, n, names) {
  if (is.character(i)) return(match(i, names))
  seq_len(n)[i]
}

#' Pair matrices
#'
#' [tiling_matrix()], [correlation_index()] and [burst_overlap()] return a matrix of class
#' `brivane_pair_matrix`: a numeric matrix with one row and one column per cell, named
#' after the cells, that matrix code takes as it is, and that also keeps the name of its
#' statistic (attribute `statistic`: `"tiling"`, `"correlation_index"` or
#' `"burst_overlap"`), its coincidence window `dt` and the recording's extent `rec_time`
#' (both in seconds, `NULL` where they do not apply).
#'
#' Selecting the same cells for the rows and the columns (`m[k, k]`, `m[names, names]`)
#' keeps the class; any other selection gives a plain matrix or vector. `as.matrix()`
#' gives the plain matrix. `print()` shows the size, the statistic and the range of the
#' values, and the first few cells, never the whole matrix. `summary()` gives the
#' distribution of the finite values of the pairs (off the diagonal; of each pair once
#' where the statistic is symmetric). `as.data.frame()` gives one row per pair, `cell1`,
#' `cell2` and a column named after the statistic: each pair once (`cell1` first in the
#' order of the matrix) for a symmetric statistic, every ordered pair for burst overlap.
#'
#' `plot()` draws the matrix as a heat map with a colour key: the tiling coefficient on a
#' diverging scale from -1 (blue) through 0 (white) to 1 (red), other statistics on a
#' sequential scale from 0 to their largest value. Cell `[r, c]` is drawn in row `r`
#' (from the top) and column `c`; undefined values (`NaN`) are light grey and the
#' diagonal dark grey. The axes name at most `labels` cells each, evenly spaced.
#'
#' @param x,object A pair matrix.
#' @param i,j The cells (rows and columns) to select, by position, name or as TRUE/FALSE.
#' @param drop As for matrices.
#' @param n The number of cells whose values `print()` shows.
#' @param order `"given"` (the default) to keep the cells' order, `"cluster"` to order
#'   them by average-linkage clustering on 1 - the statistic, so that cells that fire
#'   together lie together.
#' @param zlim The range of the colour scale, `c(low, high)`; by default -1 to 1 for the
#'   tiling coefficient, else 0 to the largest finite value.
#' @param key `TRUE` (the default) to draw the colour key beside the map.
#' @param labels The most cells named along each axis.
#' @param main The title; by default the statistic and the number of cells.
#' @param row.names,optional Not used.
#' @param ... `plot()`: graphical parameters (see [graphics::par()]), passed to
#'   [graphics::image()]; any other argument is an error. `format()`, `print()` and
#'   `summary()`: not used.
#' @return `[`: the selection. `as.matrix()`: a plain matrix. `format()`: lines of text.
#'   `print()`: `x`, invisibly. `summary()`: a list of class
#'   `summary.brivane_pair_matrix` with `statistic`, `cells`, `pairs`, `undefined` (pairs
#'   whose value is not finite) and `quantiles` (minimum, quartiles, mean and maximum of
#'   the finite values). `as.data.frame()`: a data frame. `plot()`: invisibly, a list of
#'   what was drawn: the cells' `order`, the positions `labelled` along each axis, and the
#'   colour scale's `breaks` and `colours`.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' m <- tiling_matrix(trains[1:12], dt = 0.005, rec_time = c(0, 600))
#' m
#' summary(m)
#' head(as.data.frame(m))
#' m[c("ch12", "ch13"), c("ch12", "ch13")]
#' plot(m, order = "cluster")
#' @name brivane_pair_matrix
NULL

#' @rdname brivane_pair_matrix
#' @export
`[.brivane_pair_matrix` <- function(x, i, j, ..., drop = TRUE) {
  matrix_form <- nargs() - !missing(drop) >= 3L
  keep <- attributes(x)[c("statistic", "dt", "rec_time")]
  out <- NextMethod()
  if (!matrix_form || !is.matrix(out)) return(out)
  n <- nrow(x)
  rows <- if (missing(i)) seq_len(n) else index_positions(i, n, rownames(x))
  cols <- if (missing(j)) seq_len(n) else index_positions(j, n, colnames(x))
  if (!identical(as.integer(rows), as.integer(cols))) {
    attributes(out)[c("statistic", "dt", "rec_time", "class")] <- NULL
    return(out)
  }
  new_pair_matrix(out, keep$statistic, keep$dt, keep$rec_time)
}

#' @rdname brivane_pair_matrix
#' @export
as.matrix.brivane_pair_matrix <- function(x, ...) {
  attributes(x)[c("statistic", "dt", "rec_time", "class")] <- NULL
  x
}

# What a statistic is called in text.
statistic_label <- function(statistic) {
  labels <- c(tiling = "tiling coefficient", correlation_index = "correlation index",
              burst_overlap = "burst overlap index")
  if (statistic %in% names(labels)) labels[[statistic]] else statistic
}

# The values of the pairs of a pair matrix: each pair once for a symmetric statistic
# (above the diagonal), every ordered pair otherwise, with their cells' positions.
pair_values <- function(x) {
  m <- as.matrix(x)
  n <- nrow(m)
  chosen <- if (attr(x, "statistic") %in% symmetric_statistics) {
    upper.tri(m)
  } else {
    row(m) != col(m)
  }
  at <- which(chosen, arr.ind = TRUE)
  at <- at[order(at[, 1L], at[, 2L]), , drop = FALSE]
  list(row = unname(at[, 1L]), col = unname(at[, 2L]), value = m[at])
}

#' @rdname brivane_pair_matrix
#' @export
format.brivane_pair_matrix <- function(x, ...) {
  n <- nrow(x)
  values <- pair_values(x)$value
  finite <- values[is.finite(values)]
  dt <- attr(x, "dt")
  rec_time <- attr(x, "rec_time")
  c(sprintf("Pair matrix: %s of %d cell%s (%s pair%s)%s%s",
            statistic_label(attr(x, "statistic")), n, if (n == 1L) "" else "s",
            format(length(values), big.mark = ","), if (length(values) == 1L) "" else "s",
            if (is.null(dt)) "" else sprintf(", dt = %s s", format(dt, digits = 6)),
            if (is.null(rec_time)) "" else sprintf(", %s to %s s",
                                                   format(rec_time[1L], digits = 8),
                                                   format(rec_time[2L], digits = 8))),
    if (length(finite)) {
      sprintf("values from %s to %s%s", format(min(finite), digits = 4),
              format(max(finite), digits = 4),
              if (length(finite) < length(values)) {
                sprintf(", %d undefined", length(values) - length(finite))
              } else "")
    } else if (length(values)) "no pair has a finite value")
}

#' @rdname brivane_pair_matrix
#' @export
print.brivane_pair_matrix <- function(x, n = 6L, ...) {
  n <- check_count(n, "n")
  cat(format(x), sep = "\n")
  k <- min(n, nrow(x))
  if (k) {
    print(round(as.matrix(x)[seq_len(k), seq_len(k), drop = FALSE], 4))
    if (nrow(x) > k) cat(sprintf("... (%d x %d in all)\n", nrow(x), ncol(x)))
  }
  invisible(x)
}

#' @rdname brivane_pair_matrix
#' @export
summary.brivane_pair_matrix <- function(object, ...) {
  values <- pair_values(object)$value
  finite <- values[is.finite(values)]
  quantiles <- if (length(finite)) {
    q <- stats::quantile(finite, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
    c(min = q[1L], q25 = q[2L], median = q[3L], mean = mean(finite), q75 = q[4L],
      max = q[5L])
  } else {
    c(min = NA, q25 = NA, median = NA, mean = NA, q75 = NA, max = NA) + 0
  }
  structure(list(statistic = attr(object, "statistic"), cells = nrow(object),
                 pairs = length(values), undefined = length(values) - length(finite),
                 quantiles = quantiles),
            class = "summary.brivane_pair_matrix")
}

#' @rdname brivane_pair_matrix
#' @export
print.summary.brivane_pair_matrix <- function(x, ...) {
  cat(sprintf("%s of %s pairs of %d cells%s:\n", statistic_label(x$statistic),
              format(x$pairs, big.mark = ","), x$cells,
              if (x$undefined) sprintf(" (%d undefined)", x$undefined) else ""))
  print(signif(x$quantiles, 4))
  invisible(x)
}

#' @rdname brivane_pair_matrix
#' @export
as.data.frame.brivane_pair_matrix <- function(x, row.names = NULL, optional = FALSE, ...) {
  p <- pair_values(x)
  cells <- rownames(x) %||% as.character(seq_len(nrow(x)))
  out <- data.frame(cell1 = cells[p$row], cell2 = cells[p$col], value = p$value,
                    stringsAsFactors = FALSE)
  names(out)[3L] <- attr(x, "statistic")
  out
}

# The order of the cells by average-linkage clustering on 1 - the statistic; an undefined
# value (a train without spikes) counts as independent, distance 1.
cluster_order <- function(m) {
  n <- nrow(m)
  if (n < 3L) return(seq_len(n))
  d <- 1 - unclass(m)
  d[!is.finite(d)] <- 1
  diag(d) <- 0
  stats::hclust(stats::as.dist(d), method = "average")$order
}

# The diverging scale of the tiling coefficient: blue below 0, red above, white at 0.
tiling_colours <- function(n = 101L) grDevices::hcl.colors(n, "Blue-Red 3")

# The colours and breaks a pair matrix of `statistic` is drawn with.
pair_scale <- function(statistic, values, zlim = NULL) {
  if (is.null(zlim)) {
    finite <- values[is.finite(values)]
    zlim <- if (statistic == "tiling") c(-1, 1) else c(0, max(c(finite, 1e-9)))
  } else if (!is.numeric(zlim) || length(zlim) != 2L || !all(is.finite(zlim)) ||
             zlim[2L] <= zlim[1L]) {
    stop_input("`zlim` must be two finite numbers, c(low, high), low below high.")
  }
  colours <- if (zlim[1L] < 0 && zlim[2L] > 0) {
    tiling_colours()
  } else {
    grDevices::hcl.colors(100L, "YlOrRd", rev = TRUE)
  }
  list(colours = colours, breaks = seq(zlim[1L], zlim[2L], length.out = length(colours) + 1L))
}

#' @rdname brivane_pair_matrix
#' @export
plot.brivane_pair_matrix <- function(x, order = c("given", "cluster"), zlim = NULL,
                                     key = TRUE, labels = 40L, main = NULL, ...) {
  dots <- graphical_args(list(...), "plot() for a pair matrix")
  order <- match.arg(order)
  key <- check_flag(key, "key")
  labels <- check_count(labels, "labels")
  statistic <- attr(x, "statistic")
  m <- as.matrix(x)
  n <- nrow(m)
  names <- rownames(m) %||% as.character(seq_len(n))
  o <- if (order == "cluster") cluster_order(m) else seq_len(n)
  m <- m[o, o, drop = FALSE]
  names <- names[o]
  scale <- pair_scale(statistic, m, zlim)
  breaks <- scale$breaks
  if (is.null(main)) main <- sprintf("%s of %d cells", statistic_label(statistic), n)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  if (key) graphics::layout(matrix(1:2, 1L), widths = c(5, 1.1))
  graphics::par(mar = c(5, 5, 4, 1), las = 1, mgp = c(3, 0.5, 0), tcl = -0.2)
  # Cell [r, c] in row r from the top and column c, values beyond the scale at its ends.
  shown <- t(m)
  shown[!is.finite(shown)] <- NA
  shown <- pmin(pmax(shown, breaks[1L]), breaks[length(breaks)])
  args <- utils::modifyList(list(x = seq_len(max(n, 1L)), y = seq_len(max(n, 1L)),
                                 z = if (n) shown else matrix(NA_real_, 1, 1),
                                 col = scale$colours, breaks = breaks,
                                 xlim = c(0.5, max(n, 1L) + 0.5),
                                 ylim = c(max(n, 1L) + 0.5, 0.5), axes = FALSE,
                                 xlab = "cell", ylab = "cell", main = main,
                                 useRaster = n > 200L), dots)
  do.call(graphics::image, args)
  undefined <- which(is.nan(m) & row(m) != col(m), arr.ind = TRUE)
  if (nrow(undefined)) {
    graphics::rect(undefined[, 2L] - 0.5, undefined[, 1L] - 0.5, undefined[, 2L] + 0.5,
                   undefined[, 1L] + 0.5, col = "grey85", border = NA)
  }
  k <- seq_len(n)
  if (n) graphics::rect(k - 0.5, k - 0.5, k + 0.5, k + 0.5, col = "grey45", border = NA)
  at <- thinned_positions(n, labels)
  size <- if (length(at) > 20L) 0.6 else 0.8
  if (n) {
    graphics::axis(1, at = at, labels = names[at], las = 2, cex.axis = size, gap.axis = -1)
    graphics::axis(2, at = at, labels = names[at], las = 1, cex.axis = size, gap.axis = -1)
  }
  graphics::box()
  if (key) draw_colour_key(breaks, scale$colours, statistic_label(statistic))
  invisible(list(order = o, labelled = at, breaks = breaks, colours = scale$colours))
}

# A vertical colour key for the colours between `breaks`, titled `what`.
draw_colour_key <- function(breaks, colours, what) {
  graphics::par(mar = c(5, 0.5, 4, 3.5))
  graphics::plot.new()
  lo <- breaks[1L]
  hi <- breaks[length(breaks)]
  graphics::plot.window(xlim = c(0, 1), ylim = c(lo, hi + 0.12 * (hi - lo)), yaxs = "i")
  graphics::rect(0.15, breaks[-length(breaks)], 0.45, breaks[-1L], col = colours,
                 border = NA)
  graphics::rect(0.15, lo, 0.45, hi, border = "grey30")
  ticks <- pretty(c(lo, hi))
  ticks <- ticks[ticks >= lo & ticks <= hi]
  graphics::segments(0.45, ticks, 0.52, ticks, col = "grey30")
  graphics::text(0.55, ticks, format(ticks), adj = 0, cex = 0.8, xpd = TRUE)
  graphics::text(0.02, hi + 0.06 * (hi - lo), what, adj = c(0, 0.5), cex = 0.8, font = 2,
                 xpd = TRUE)
}
