new_histogram <- function(counts, breaks, title, xlab, ylab) {
  structure(list(counts = counts, breaks = breaks, title = title, xlab = xlab, ylab = ylab),
            class = "brivane_histogram")
}

#' Print and plot a histogram
#'
#' Histograms of spike-time lags ([cross_correlation()], [autocorrelation()]) and of
#' active cells over time ([active_cells()]) are lists of class `brivane_histogram`: the
#' `counts` per bin, the bin edges `breaks`, and labels for plots.
#'
#' @param x A histogram.
#' @param main,xlab,ylab Title and axis labels; by default those of the histogram.
#' @param col,border Fill and border colours of the bars, one for all or one per bin.
#' @param band For a histogram with a null ([cross_correlation()] with `null`): `TRUE` (the
#'   default) to draw the expected counts as a line and the pointwise band around them as
#'   a shaded area, with a legend.
#' @param ... `plot()`: further graphical parameters (see [graphics::par()]), passed to
#'   [plot.default()]; any other argument is an error. Other methods: not used.
#' @details Where the bins are narrower than a pixel of the device, each column of pixels
#'   shows the tallest bin that falls into it, as a bar one pixel wide in that bin's
#'   colours: no bin vanishes, however many there are.
#' @return `plot()`, `print()`: `x`, invisibly. `format()`: lines of text. `summary()`: a
#'   list of class `summary.brivane_histogram` (`bins`, `from`, `to`, `width`, `total`,
#'   `peak`, the centre of the largest bin, `mean`, the counts' mean bin centre, and with a
#'   null the bins `above_band` and `below_band`). `as.data.frame()`: one row per bin,
#'   `bin_start`, `bin_end`, `bin_centre` and `count` (in seconds and counts), and with a
#'   null its `expected`, `lower` and `upper`.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' h <- autocorrelation(trains, max_lag = 0.2, nbins = 40)
#' print(h)
#' plot(h, col = "steelblue")
#' summary(h)
#' head(as.data.frame(h))
#' @export
plot.brivane_histogram <- function(x, main = x$title, xlab = x$xlab, ylab = x$ylab,
                                   col = grey(0.3), border = NA, band = TRUE, ...) {
  graphical_args(list(...), "plot() for a histogram")
  band <- band && !is.null(x$null)
  # Room above the band for its legend.
  top <- max(c(x$counts, if (band) 1.2 * x$null$upper, 1), na.rm = TRUE)
  graphics::plot(range(x$breaks), c(0, top), type = "n", main = main, xlab = xlab,
                 ylab = ylab, ...)
  n <- length(x$counts)
  bar <- seq_len(n)
  left <- x$breaks[-(n + 1L)]
  right <- x$breaks[-1L]
  height <- x$counts
  col <- rep_len(col, n)
  border <- rep_len(border, n)
  # A bar narrower than a pixel may be left out of the image altogether.
  edges <- graphics::grconvertX(x$breaks, "user", "device")
  if (n && min(abs(diff(edges))) < 1) {
    region <- sort(graphics::grconvertX(graphics::par("usr")[1:2], "user", "device"))
    first <- pmax(floor(pmin(edges[-(n + 1L)], edges[-1L])), floor(region[1L]))
    last <- pmin(ceiling(pmax(edges[-(n + 1L)], edges[-1L])) - 1, ceiling(region[2L]) - 1)
    shown <- which(first <= last & !is.na(height))
    span <- last[shown] - first[shown] + 1
    bar <- rep(shown, span)
    column <- rep(first[shown], span) + sequence(span) - 1
    tallest <- order(column, -height[bar], method = "radix")
    tallest <- tallest[!duplicated(column[tallest])]
    bar <- bar[tallest]
    left <- graphics::grconvertX(column[tallest], "device", "user")
    right <- graphics::grconvertX(column[tallest] + 1, "device", "user")
    height <- height[bar]
  }
  if (length(bar)) graphics::rect(left, 0, right, height, col = col[bar], border = border[bar])
  if (band) draw_null_band(x$breaks, x$null)
  invisible(x)
}

# The null's band as a shaded step area over the bars and its expected counts as a step
# line, with a legend that says what they are.
draw_null_band <- function(breaks, null, legend = TRUE) {
  n <- length(breaks) - 1L
  edges <- rep(breaks, each = 2L)[-c(1L, 2L * (n + 1L))]
  step <- function(v) rep(v, each = 2L)
  shade <- grDevices::adjustcolor("steelblue", alpha.f = 0.35)
  graphics::polygon(c(edges, rev(edges)), c(step(null$upper), rev(step(null$lower))),
                    col = shade, border = NA)
  graphics::lines(edges, step(null$expected), col = "firebrick", lwd = 1.5)
  if (legend) graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c(sprintf("expected: %s", null$about),
                              sprintf("%g%% pointwise band", 100 * null$level)),
                   col = c("firebrick", shade), lwd = c(1.5, 8))
}

#' @rdname plot.brivane_histogram
#' @export
format.brivane_histogram <- function(x, ...) {
  n <- length(x$counts)
  peak <- which.max(x$counts)
  c(sprintf("%s: %d bin%s from %s to %s, %s counts in all", x$title, n,
            if (n == 1L) "" else "s", format(x$breaks[1L], digits = 6),
            format(x$breaks[n + 1L], digits = 6), format(sum(x$counts), big.mark = ",")),
    if (length(peak) && x$counts[peak] > 0) {
      sprintf("largest bin: %s to %s (%s %s)", format(x$breaks[peak], digits = 6),
              format(x$breaks[peak + 1L], digits = 6), format(x$counts[peak], big.mark = ","),
              x$ylab)
    },
    if (!is.null(x$null)) {
      sprintf("null: %s; %g%% pointwise band, %d bin%s above it", x$null$about,
              100 * x$null$level, sum(x$counts > x$null$upper),
              if (sum(x$counts > x$null$upper) == 1L) "" else "s")
    })
}

#' @rdname plot.brivane_histogram
#' @export
print.brivane_histogram <- function(x, ...) {
  cat(format(x), sep = "\n")
  invisible(x)
}

#' @rdname plot.brivane_histogram
#' @param object A histogram.
#' @export
summary.brivane_histogram <- function(object, ...) {
  breaks <- object$breaks
  n <- length(object$counts)
  centre <- (breaks[-1L] + breaks[-(n + 1L)]) / 2
  total <- sum(object$counts)
  peak <- which.max(object$counts)
  structure(list(title = object$title, bins = n, from = breaks[1L], to = breaks[n + 1L],
                 width = if (n) breaks[2L] - breaks[1L] else NA_real_, total = total,
                 peak = if (length(peak)) centre[peak] else NA_real_,
                 mean = if (total > 0) sum(centre * object$counts) / total else NA_real_,
                 above_band = if (!is.null(object$null)) sum(object$counts > object$null$upper),
                 below_band = if (!is.null(object$null)) sum(object$counts < object$null$lower)),
            class = "summary.brivane_histogram")
}

#' @rdname plot.brivane_histogram
#' @export
print.summary.brivane_histogram <- function(x, ...) {
  cat(sprintf("%s: %d bins of %s from %s to %s; %s counts, largest bin at %s, mean %s\n",
              x$title, x$bins, format(x$width, digits = 4), format(x$from, digits = 6),
              format(x$to, digits = 6), format(x$total, big.mark = ","),
              format(x$peak, digits = 4), format(x$mean, digits = 4)))
  if (!is.null(x$above_band)) {
    cat(sprintf("bins above the null's band: %d; below it: %d\n", x$above_band, x$below_band))
  }
  invisible(x)
}

#' @rdname plot.brivane_histogram
#' @param row.names,optional Not used.
#' @export
as.data.frame.brivane_histogram <- function(x, row.names = NULL, optional = FALSE, ...) {
  n <- length(x$counts)
  start <- x$breaks[-(n + 1L)]
  end <- x$breaks[-1L]
  out <- data.frame(bin_start = start, bin_end = end, bin_centre = (start + end) / 2,
                    count = x$counts)
  if (!is.null(x$null)) {
    out$expected <- x$null$expected
    out$lower <- x$null$lower
    out$upper <- x$null$upper
  }
  out
}

#' @rdname plot.brivane_histogram
#' @param i Bins to select, by position: consecutive bins give a histogram of those bins
#'   (with their part of the null's band), any other selection their counts.
#' @export
`[.brivane_histogram` <- function(x, i) {
  if (missing(i)) return(x)
  n <- length(x$counts)
  rows <- seq_len(n)[i]
  if (anyNA(rows)) stop_input("The bins are selected by position, from 1 to %d.", n)
  if (!length(rows) || any(diff(rows) != 1L)) return(x$counts[rows])
  x$counts <- x$counts[rows]
  x$breaks <- x$breaks[c(rows, rows[length(rows)] + 1L)]
  if (!is.null(x$null)) {
    for (part in c("expected", "lower", "upper")) x$null[[part]] <- x$null[[part]][rows]
  }
  x
}
