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
#' @param ... Further graphical parameters, passed to [plot.default()] (`print()`:
#'   ignored).
#' @details Where the bins are narrower than a pixel of the device, each column of pixels
#'   shows the tallest bin that falls into it, as a bar one pixel wide in that bin's
#'   colours: no bin vanishes, however many there are.
#' @return `x`, invisibly.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' h <- autocorrelation(trains, max_lag = 0.2, nbins = 40)
#' print(h)
#' plot(h, col = "steelblue")
#' @export
plot.brivane_histogram <- function(x, main = x$title, xlab = x$xlab, ylab = x$ylab,
                                   col = grey(0.3), border = NA, band = TRUE, ...) {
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
draw_null_band <- function(breaks, null) {
  n <- length(breaks) - 1L
  edges <- rep(breaks, each = 2L)[-c(1L, 2L * (n + 1L))]
  step <- function(v) rep(v, each = 2L)
  shade <- grDevices::adjustcolor("steelblue", alpha.f = 0.35)
  graphics::polygon(c(edges, rev(edges)), c(step(null$upper), rev(step(null$lower))),
                    col = shade, border = NA)
  graphics::lines(edges, step(null$expected), col = "firebrick", lwd = 1.5)
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c(sprintf("expected: %s", null$about),
                              sprintf("%g%% pointwise band", 100 * null$level)),
                   col = c("firebrick", shade), lwd = c(1.5, 8))
}

#' @rdname plot.brivane_histogram
#' @export
print.brivane_histogram <- function(x, ...) {
  n <- length(x$counts)
  cat(sprintf("%s: %d bin%s from %s to %s, %s counts in all\n", x$title, n,
              if (n == 1L) "" else "s", format(x$breaks[1L], digits = 6),
              format(x$breaks[n + 1L], digits = 6), format(sum(x$counts), big.mark = ",")))
  peak <- which.max(x$counts)
  if (length(peak) && x$counts[peak] > 0) {
    cat(sprintf("largest bin: %s to %s (%s %s)\n", format(x$breaks[peak], digits = 6),
                format(x$breaks[peak + 1L], digits = 6), format(x$counts[peak], big.mark = ","), x$ylab))
  }
  invisible(x)
}
