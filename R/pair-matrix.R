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
#' diverging scale, blue below 0, white at 0 and red above, other statistics on a
#' sequential scale from 0. With `scale = "fixed"` (the default) the tiling coefficient's
#' colours span -1 to 1 and other statistics' 0 to their largest value; with `scale =
#' "data"` they span the 1st to the 99th percentile of the values (taking in 0, each side
#' of 0 stretched over its own range), so that values between 0.02 and 0.6 use the whole
#' red half; the key says which. Cell `[r, c]` is drawn in row `r` (from the top) and
#' column `c`; undefined values (`NaN`) are light grey and the diagonal dark grey. Above
#' 300 cells the map shows blocks of cells, about 256 a side, each the mean of the
#' finite values in it (the block size is written above the map), so that the structure
#' of thousands of cells shows in a few hundred pixels. The axes name at most `labels`
#' cells each, evenly spaced.
#'
#' @param x,object A pair matrix.
#' @param i,j The cells (rows and columns) to select, by position, name or as TRUE/FALSE.
#' @param drop As for matrices.
#' @param n The number of cells whose values `print()` shows.
#' @param order `"given"` (the default) to keep the cells' order, `"cluster"` to order
#'   them by average-linkage clustering on 1 - the statistic, so that cells that fire
#'   together lie together, `"position"` to order them along the rows of the array (by
#'   `y`, then `x`; cells without a position last).
#' @param scale `"fixed"` or `"data"`: the colour scale's limits (see Details).
#' @param zlim The range of the colour scale, `c(low, high)`, instead of `scale`'s.
#' @param positions For `order = "position"`: the electrodes' positions, a data frame with
#'   `channel`, `x` and `y`, or a recording that holds them.
#' @param block The side of the blocks of cells drawn as one, their mean; by default 1 up
#'   to 300 cells, else the size that makes about 256 blocks a side.
#' @param marked Pairs to mark with a dot (for example those above chance): a two-column
#'   matrix of cells by name or position; with blocks, the blocks that hold them.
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
#'   what was drawn: the cells' `order`, the `block` size, the `values` drawn (the block
#'   means), the positions `labelled` along each axis, the colour scale's `breaks`,
#'   `colours` and `limits` (`"fixed"`, `"quantiles"` or `"given"`), and the map's
#'   `region` on the device (left, right, top, bottom).
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' m <- tiling_matrix(trains[1:12], dt = 0.005, rec_time = c(0, 600))
#' m
#' summary(m)
#' head(as.data.frame(m))
#' m[c("ch12", "ch13"), c("ch12", "ch13")]
#' plot(m, order = "cluster")
#' plot(m, scale = "data")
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

# Above this many cells a heat map is drawn in blocks of cells, about this many a side.
block_cells <- 300L
block_target <- 256L

# The colours and breaks a pair matrix of `statistic` is drawn with, and what the limits
# are: `scale = "fixed"`, -1 to 1 for the tiling coefficient and 0 to the largest value
# for other statistics; `"data"`, the 1st and 99th percentiles of the finite `values`
# (widened to take in 0), white at 0, each side of 0 stretched over its own range. `zlim`
# overrides either.
pair_scale <- function(statistic, values, zlim = NULL, scale = "fixed") {
  finite <- values[is.finite(values)]
  limits <- "fixed"
  if (!is.null(zlim)) {
    if (!is.numeric(zlim) || length(zlim) != 2L || !all(is.finite(zlim)) ||
        zlim[2L] <= zlim[1L]) {
      stop_input("`zlim` must be two finite numbers, c(low, high), low below high.")
    }
    limits <- "given"
  } else if (scale == "data" && length(finite)) {
    q <- stats::quantile(finite, c(0.01, 0.99), names = FALSE)
    zlim <- c(min(0, q[1L]), max(0, q[2L]))
    if (zlim[2L] <= zlim[1L]) zlim <- c(-1e-9, 1e-9)
    limits <- "quantiles"
  } else {
    zlim <- if (statistic == "tiling") c(-1, 1) else c(0, max(c(finite, 1e-9)))
  }
  breaks <- seq(zlim[1L], zlim[2L], length.out = 102L)
  mids <- (breaks[-1L] + breaks[-102L]) / 2
  colours <- if (zlim[2L] > 0 && (statistic == "tiling" || zlim[1L] < 0)) {
    # White at 0 whatever the limits: each side has its own half of the diverging palette.
    palette <- tiling_colours(201L)
    side <- ifelse(mids < 0, mids / abs(min(zlim[1L], -1e-12)), mids / zlim[2L])
    palette[101L + round(100 * pmax(-1, pmin(1, side)))]
  } else {
    grDevices::hcl.colors(101L, "YlOrRd", rev = TRUE)
  }
  list(colours = colours, breaks = breaks, limits = limits)
}

# The order of the cells with their electrodes' positions: along the rows of the array
# (y, then x), cells without a position last. `positions` has `channel`, `x` and `y`.
position_order <- function(cells, positions) {
  if (is.null(positions)) {
    stop_input("`order = \"position\"` needs the electrodes' `positions`.")
  }
  at <- match(cells, as.character(positions$channel %||% positions$name))
  order(positions$y[at], positions$x[at], na.last = TRUE)
}

# The mean of the finite values of `m` off its diagonal in blocks of `size` consecutive
# rows and columns: a square matrix of the blocks.
block_means <- function(m, size) {
  n <- nrow(m)
  group <- (seq_len(n) - 1L) %/% size
  finite <- is.finite(m)
  diag(finite) <- FALSE
  values <- m
  values[!finite] <- 0
  sums <- rowsum(t(rowsum(values, group, reorder = FALSE)), group, reorder = FALSE)
  counts <- rowsum(t(rowsum(finite + 0, group, reorder = FALSE)), group, reorder = FALSE)
  out <- sums / counts
  out[counts == 0] <- NaN
  dimnames(out) <- NULL
  out
}

# Draws pair matrix `m` (cells already in the order shown) as a heat map, in blocks of
# `block` cells, with a key; `marked` is a two-column matrix of positions in `m` of the
# pairs to mark with dots; `notes` are lines under the key. Returns what was drawn.
draw_pair_map <- function(m, statistic, scale, block = 1L, marked = NULL, key = TRUE,
                          labels = 40L, main = NULL, caption = NULL, axis_title = "cell",
                          notes = character(), dots = list()) {
  n <- nrow(m)
  names <- rownames(m) %||% as.character(seq_len(n))
  shown <- if (block > 1L) block_means(m, block) else m
  k <- nrow(shown)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  if (key) graphics::layout(matrix(1:2, 1L), widths = c(5, 1.3))
  top <- if (is.null(caption)) 4 else 6.5
  graphics::par(mar = c(5, 5, top, 1), las = 1, mgp = c(3, 0.5, 0), tcl = -0.2)
  breaks <- scale$breaks
  # Cell [r, c] in row r from the top and column c, values beyond the scale at its ends.
  z <- t(shown)
  z[!is.finite(z)] <- NA
  z <- pmin(pmax(z, breaks[1L]), breaks[length(breaks)])
  edge <- c(0.5, max(n, 1L) + 0.5)
  centres <- if (k) (seq_len(k) - 0.5) * block + 0.5 else 1
  centres[k] <- min(centres[k], n + 0.5 - (n - (k - 1L) * block) / 2)
  args <- utils::modifyList(list(x = if (k) centres else 1, y = if (k) centres else 1,
                                 z = if (k) z else matrix(NA_real_, 1, 1),
                                 col = scale$colours, breaks = breaks, xlim = edge,
                                 ylim = rev(edge), axes = FALSE, xlab = "", ylab = "",
                                 main = "", useRaster = k > 200L), dots)
  do.call(graphics::image, args)
  undefined <- which(is.nan(shown) & row(shown) != col(shown), arr.ind = TRUE)
  if (nrow(undefined)) {
    graphics::rect((undefined[, 2L] - 1) * block + 0.5, (undefined[, 1L] - 1) * block + 0.5,
                   pmin(undefined[, 2L] * block, n) + 0.5, pmin(undefined[, 1L] * block, n) + 0.5,
                   col = "grey85", border = NA)
  }
  if (block == 1L && n) {
    d <- seq_len(n)
    graphics::rect(d - 0.5, d - 0.5, d + 0.5, d + 0.5, col = "grey45", border = NA)
  }
  if (!is.null(marked) && nrow(marked)) {
    cells <- unique(rbind(marked, marked[, 2:1, drop = FALSE]))
    if (block > 1L) cells <- unique((cells - 1L) %/% block) * block + block / 2 + 0.5
    graphics::points(cells[, 2L], cells[, 1L], pch = 20, cex = min(0.8, 30 / max(k, 1)),
                     col = "black")
  }
  at <- thinned_positions(n, labels)
  size <- if (length(at) > 20L) 0.6 else 0.8
  if (n) {
    graphics::axis(1, at = at, labels = names[at], las = 2, cex.axis = size, gap.axis = -1)
    graphics::axis(2, at = at, labels = names[at], las = 1, cex.axis = size, gap.axis = -1)
  }
  graphics::box()
  region <- c(graphics::grconvertX(edge, "user", "device"),
              graphics::grconvertY(edge, "user", "device"))
  what <- if (length(at) < n) sprintf("%s (%d of %d named)", axis_title, length(at), n) else axis_title
  graphics::title(xlab = what, line = 3.6)
  graphics::title(ylab = what, line = 3.6)
  if (is.null(caption)) {
    graphics::title(main = main)
  } else {
    graphics::title(main = main, line = 4.4, cex.main = 1.25)
    graphics::mtext(caption, side = 3, line = 3.1, cex = 0.85, col = "grey25")
  }
  if (block > 1L) {
    graphics::mtext(sprintf("mean of each block of %d x %d cells", block, block), side = 3,
                    line = 0.4, cex = 0.8, col = "grey25")
  }
  if (key) {
    limits <- switch(scale$limits, quantiles = "limits: 1st and 99th percentiles",
                     given = "limits as given", fixed = NULL)
    draw_colour_key(breaks, scale$colours, statistic_label(statistic),
                    c(limits, notes))
  }
  invisible(list(block = block, values = shown, labelled = at, breaks = breaks,
                 colours = scale$colours, limits = scale$limits, region = region))
}

#' @rdname brivane_pair_matrix
#' @export
plot.brivane_pair_matrix <- function(x, order = c("given", "cluster", "position"),
                                     scale = c("fixed", "data"), zlim = NULL,
                                     positions = NULL, block = NULL, marked = NULL,
                                     key = TRUE, labels = 40L, main = NULL, ...) {
  dots <- graphical_args(list(...), "plot() for a pair matrix")
  order <- match_choice(order, c("given", "cluster", "position"), "order")
  scale <- match_choice(scale, c("fixed", "data"), "scale")
  key <- check_flag(key, "key")
  labels <- check_count(labels, "labels")
  statistic <- attr(x, "statistic")
  m <- as.matrix(x)
  n <- nrow(m)
  if (is.null(rownames(m))) dimnames(m) <- rep(list(as.character(seq_len(n))), 2L)
  if (inherits(positions, "brivane_recording")) positions <- positions$channels
  o <- switch(order, given = seq_len(n), cluster = cluster_order(m),
              position = position_order(rownames(m), positions))
  block <- if (is.null(block)) {
    if (n > block_cells) as.integer(ceiling(n / block_target)) else 1L
  } else {
    check_count(block, "block")
  }
  pairs <- marked_pairs(marked, rownames(m))
  m <- m[o, o, drop = FALSE]
  if (!is.null(pairs)) pairs[] <- match(pairs, o)
  scale <- pair_scale(statistic, m, zlim, scale)
  if (is.null(main)) main <- sprintf("%s of %d cells", statistic_label(statistic), n)
  drawn <- draw_pair_map(m, statistic, scale, block = block, marked = pairs, key = key,
                         labels = labels, main = main,
                         notes = if (!is.null(pairs)) sprintf("dots: %d marked pairs", nrow(pairs)),
                         dots = dots)
  drawn$order <- o
  invisible(drawn)
}

# The pairs `marked`: NULL, or a two-column matrix (or data frame) of cells by name or
# position; returned as positions among `cells`.
marked_pairs <- function(marked, cells) {
  if (is.null(marked)) return(NULL)
  if (is.data.frame(marked)) marked <- as.matrix(marked[, 1:2])
  if (!is.matrix(marked) || ncol(marked) != 2L) {
    stop_input("`marked` must be a two-column matrix of pairs of cells, not %s.",
               describe(marked))
  }
  at <- if (is.character(marked)) match(marked, cells) else as.integer(marked)
  if (anyNA(at) || any(at < 1L | at > length(cells))) {
    stop_input("`marked` names cells the matrix does not hold.")
  }
  matrix(at, ncol = 2L)
}

# A vertical colour key for the colours between `breaks`, titled `what`, with `notes`
# below it.
draw_colour_key <- function(breaks, colours, what, notes = character()) {
  graphics::par(mar = c(5, 0.5, 4, 3.5))
  graphics::plot.new()
  lo <- breaks[1L]
  hi <- breaks[length(breaks)]
  span <- hi - lo
  graphics::plot.window(xlim = c(0, 1), ylim = c(lo - 0.9 * span, hi + 0.12 * span),
                        yaxs = "i")
  graphics::rect(0.15, breaks[-length(breaks)], 0.45, breaks[-1L], col = colours,
                 border = NA)
  graphics::rect(0.15, lo, 0.45, hi, border = "grey30")
  ticks <- pretty(c(lo, hi))
  ticks <- ticks[ticks >= lo & ticks <= hi]
  graphics::segments(0.45, ticks, 0.52, ticks, col = "grey30")
  graphics::text(0.55, ticks, format(ticks), adj = 0, cex = 0.8, xpd = TRUE)
  graphics::text(0.02, hi + 0.06 * span, what, adj = c(0, 0.5), cex = 0.8, font = 2,
                 xpd = TRUE)
  if (length(notes)) {
    graphics::text(0.02, lo - 0.05 * span, paste(unlist(lapply(notes, strwrap, 20)), collapse = "\n"),
                   adj = c(0, 1), cex = 0.7, xpd = TRUE)
  }
}
