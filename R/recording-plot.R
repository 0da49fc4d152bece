# The drawn and printed forms of a recording, read through its accessors only: length(),
# names(), lengths(), as.list(), `$start` and `$end`.

# Above this many channels a recording is drawn as a density of spikes, not as ticks.
density_channels <- 300L

# Spike rows of a raster at most this many labels apart.
raster_labels <- 40L

#' Draw a recording
#'
#' Draws the spikes of a recording, one row per channel from the top, over a stretch of
#' time. Up to a few hundred channels each spike is a tick; above that (or with
#' `density = TRUE`) the plot is a density view: each pixel's shade is the number of
#' spikes that fall into it, darker for more, so that arrays of thousands of channels stay
#' readable. The channels are named along the left axis, at most 40 of them, evenly
#' spaced, when there are more.
#'
#' @param x A recording.
#' @param window The stretch drawn: `c(start, end)` in seconds, or one number, the length
#'   of the busiest stretch (the one that holds the most spikes); by default the whole
#'   recording.
#' @param density `TRUE` for the density view, `FALSE` for ticks; by default ticks up to
#'   300 channels and the density view above.
#' @param main,xlab,ylab The title and axis labels.
#' @param col The colour of the ticks, or of the densest pixels.
#' @param ... Graphical parameters (see [graphics::par()]), passed to
#'   [graphics::plot.window()]; any other argument is an error. `format()`: not used.
#' @return `plot()`: invisibly, a list of what was drawn: `view` (`"raster"` or
#'   `"density"`), `window` (its start and end in seconds), `labelled` (the positions of
#'   the channels named on the axis) and, for the density view, `pixels`, the matrix of
#'   spikes per pixel (a row per column of pixels, a column per row of pixels from the
#'   top). `format()`: lines of text describing the recording.
#' @examples
#' rec <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' plot(rec, window = 30)
#' plot(rec, window = c(100, 110), density = TRUE)
#' format(rec)
#' @export
plot.brivane_recording <- function(x, window = NULL, density = NULL, main = NULL,
                                   xlab = "time (s)", ylab = "channel", col = "grey10", ...) {
  dots <- graphical_args(list(...), "plot() for a recording")
  n <- length(x)
  trains <- as.list(x)
  extent <- c(x$start, x$end)
  shown <- plot_window(window, extent,
                       if (length(window) == 1L) unlist(trains, use.names = FALSE))
  density <- if (is.null(density)) n > density_channels else check_flag(density, "density")
  if (is.null(main)) {
    main <- sprintf("Spikes of %d channel%s, %s to %s s", n, if (n == 1L) "" else "s",
                    format(shown[1L], digits = 6), format(shown[2L], digits = 6))
  }
  names <- names(x) %||% as.character(seq_len(n))
  op <- graphics::par(mar = c(4.5, 5, 3.5, 1), las = 1, mgp = c(3, 0.6, 0))
  on.exit(graphics::par(op))
  graphics::plot.new()
  do.call(graphics::plot.window,
          utils::modifyList(list(xlim = shown, ylim = c(max(n, 1L) + 0.5, 0.5), xaxs = "i",
                                 yaxs = "i"), dots))
  # The spikes of each channel within the window, found by bisection.
  inside <- lapply(trains, function(t) {
    r <- c(findInterval(shown[1L], t, left.open = TRUE), findInterval(shown[2L], t))
    if (r[2L] > r[1L]) t[(r[1L] + 1L):r[2L]] else numeric()
  })
  drawn <- list(view = if (density) "density" else "raster", window = shown)
  if (density) {
    drawn$pixels <- draw_spike_density(inside, shown, n, col)
  } else {
    rows <- rep.int(seq_len(n), lengths(inside, use.names = FALSE))
    t <- unlist(inside, use.names = FALSE)
    graphics::segments(t, rows - 0.4, t, rows + 0.4, col = col, lwd = if (n > 60L) 0.5 else 0.8)
  }
  at <- channel_labels(n, names, raster_labels)
  graphics::axis(1)
  graphics::box()
  graphics::title(main = main, xlab = xlab)
  graphics::title(ylab = if (length(at) < n) sprintf("%s (%d of %d named)", ylab,
                                                      length(at), n) else ylab,
                  line = 3.8)
  drawn$labelled <- at
  invisible(drawn)
}

# Draws the spikes `inside` the window `shown`, one element per channel, as the number of
# spikes per pixel of the plot region, and returns that matrix.
draw_spike_density <- function(inside, shown, n, col) {
  region <- graphics::par("pin") * 72
  nx <- max(1L, min(2000L, as.integer(round(region[1L]))))
  ny <- max(1L, min(n, as.integer(round(region[2L]))))
  counts <- lengths(inside, use.names = FALSE)
  t <- unlist(inside, use.names = FALSE)
  column <- pmin(floor((t - shown[1L]) / (shown[2L] - shown[1L]) * nx), nx - 1L)
  row <- ceiling(rep.int(seq_len(n), counts) * ny / max(n, 1L)) - 1L
  pixels <- matrix(tabulate(column + nx * row + 1, nx * ny), nx, ny)
  top <- max(pixels, 1L)
  shades <- grDevices::colorRampPalette(c("white", col))(64L)
  # Square-root intensity, so that single spikes still show beside dense bursts.
  graphics::image(shown[1L] + (seq_len(nx) - 0.5) * diff(shown) / nx,
                  0.5 + (seq_len(ny) - 0.5) * n / ny, pixels, col = shades,
                  breaks = c(-0.5, seq(0.5, sqrt(top), length.out = 64L)^2), add = TRUE,
                  useRaster = TRUE)
  pixels
}

#' @rdname plot.brivane_recording
#' @export
format.brivane_recording <- function(x, ...) {
  n <- length(x)
  counts <- lengths(x)
  silent <- sum(counts == 0L)
  shown <- utils::head(names(x), 8L)
  c(sprintf("Recording: %d channel%s%s, %s spikes, %s to %s s", n, if (n == 1L) "" else "s",
            if (silent) sprintf(" (%d silent)", silent) else "",
            format(sum(as.double(counts)), big.mark = ",", scientific = FALSE),
            format(x$start, digits = 8), format(x$end, digits = 8)),
    if (length(shown)) {
      sprintf("Channels: %s%s", paste(shown, collapse = ", "),
              if (n > length(shown)) sprintf(", ... (%d more)", n - length(shown)) else "")
    })
}
