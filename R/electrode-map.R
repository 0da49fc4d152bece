# Maps of per-channel values on the electrodes' layout: one tile per electrode on a grid
# (one dot elsewhere), silent electrodes marked, the strongest pairs as lines.

# The values an analysis can map, and what they are called.
map_values <- c(rate = "firing rate (Hz)", burst_rate = "bursts per minute",
                share_in_bursts = "spikes in bursts (%)",
                tiling = "mean tiling coefficient with the active channels")

#' Map per-channel values on the electrode layout
#'
#' Draws a value of each channel on the array's geometry: one square tile per electrode
#' when the electrodes sit on a grid, one dot per electrode otherwise, coloured on a
#' sequential scale from the 1st to the 99th percentile of the values (the key says so;
#' values beyond are drawn at its ends). Silent electrodes (no spikes) are white tiles
#' with a grey cross, whatever the value; channels without a position are left out and
#' counted in the subtitle. For an analysis, the strongest pairs can be drawn as lines
#' between their electrodes, darker and wider for larger coefficients.
#'
#' `plot(a, which = "map")` draws the four maps of an analysis side by side.
#'
#' @param x A recording whose channels have positions `x` and `y` (see [recording()]),
#'   or an analysis from [analyse_recording()] of one.
#' @param value What to map: `"rate"` (spikes per second), and for an analysis also
#'   `"burst_rate"` (bursts per minute), `"share_in_bursts"` (the percentage of a
#'   channel's spikes in bursts) or `"tiling"` (a channel's mean tiling coefficient with
#'   the active channels); or a numeric vector, one value per channel.
#' @param pairs For an analysis: the number of strongest pairs of active channels, by
#'   tiling coefficient, drawn as lines; 0 for none.
#' @param main The title; by default what is mapped and the number of electrodes.
#' @param label The key's title, for a `value` given as numbers.
#' @param ... Graphical parameters (see [graphics::par()]), passed to
#'   [graphics::plot.window()]; any other argument is an error.
#' @return Invisibly, a list of what was drawn: the `values` mapped (one per channel),
#'   the `colours` they were drawn in, the positions of the `silent` channels, whether
#'   the electrodes were drawn as `"tiles"` or `"dots"` (`shape`), each channel's centre on
#'   the device (`device_x`, `device_y`, `NA` without a position) and the `pairs` drawn.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' grid <- expand.grid(x = 0:7 * 200, y = 0:7 * 200)[-c(1, 8, 57, 64), ]
#' rec <- recording(trains, x = grid$x, y = grid$y)
#' electrode_map(rec)
#' @export
electrode_map <- function(x, value = "rate", pairs = 0L, main = NULL, label = NULL, ...) {
  dots <- graphical_args(list(...), "electrode_map()")
  pairs <- if (identical(pairs, 0) || identical(pairs, 0L)) 0L else check_count(pairs, "pairs")
  channels <- map_channels(x)
  mapped <- map_value(x, channels, value)
  if (is.null(label)) label <- if (is.character(value)) map_values[[value]] else "value"
  if (is.null(main)) {
    main <- sprintf("%s on %d electrodes", sub(" \\(.*", "", label),
                    sum(is.finite(channels$x) & is.finite(channels$y)))
  }
  lines <- if (pairs && inherits(x, "brivane_analysis")) strongest_active(x, pairs)
  op <- graphics::par(mar = c(2, 2, 4, 6), xpd = FALSE)
  on.exit(graphics::par(op))
  draw_electrode_map(channels, mapped, main, label, lines = lines, dots = dots)
}

# The channels of a recording or an analysis: `channel`, `x`, `y` and `n_spikes`; an error
# when no channel has a position.
map_channels <- function(x) {
  if (inherits(x, "brivane_analysis")) {
    ch <- x$channels[c("channel", "x", "y", "n_spikes")]
  } else if (inherits(x, "brivane_recording")) {
    info <- x$channels
    ch <- data.frame(channel = names(x) %||% as.character(seq_along(x)),
                     x = if (is.null(info$x)) NA_real_ else as.double(info$x),
                     y = if (is.null(info$y)) NA_real_ else as.double(info$y),
                     n_spikes = lengths(x), stringsAsFactors = FALSE)
  } else {
    stop_input("`x` must be a recording with positions or an analysis, not %s.", describe(x))
  }
  if (!any(is.finite(ch$x) & is.finite(ch$y))) {
    stop_input("`x` has no electrode positions: give the channels `x` and `y` (recording(..., x = , y = )).")
  }
  ch
}

# The value of each channel that `value` names (or gives).
map_value <- function(x, channels, value) {
  n <- nrow(channels)
  if (is.numeric(value)) {
    if (length(value) != n) {
      stop_input("`value` must hold one number per channel (%d), not %d.", n, length(value))
    }
    return(as.double(value))
  }
  analysis <- inherits(x, "brivane_analysis")
  choices <- if (analysis) names(map_values) else "rate"
  value <- match_choice(value, choices, "value")
  if (!analysis) return(channels$n_spikes / (x$end - x$start))
  ch <- x$channels
  switch(value,
         rate = ch$rate,
         burst_rate = ch$bursts_per_min %||% rep(NA_real_, n),
         share_in_bursts = 100 * (ch$share_in_bursts %||% rep(NA_real_, n)),
         tiling = mean_tiling(x))
}

# Each channel's mean tiling coefficient with the active channels (NA for a channel
# without spikes or without an active partner).
mean_tiling <- function(x) {
  m <- as.matrix(x$tiling)
  active <- x$channels$active
  m <- m[, active, drop = FALSE]
  m[!is.finite(m)] <- NA
  out <- rowMeans(m, na.rm = TRUE)
  out[!is.finite(out)] <- NA
  unname(out)
}

# The `top` pairs of active channels with the largest tiling coefficients.
strongest_active <- function(x, top) {
  p <- x$pairs
  keep <- which(p$active & is.finite(p$tiling))
  keep <- keep[order(p$tiling[keep], decreasing = TRUE)[seq_len(min(top, length(keep)))]]
  p[keep, c("cell1", "cell2", "tiling")]
}

# The side of a grid's tile: the electrodes' pitch when every electrode sits on a grid of
# it, else NULL.
grid_pitch <- function(x, y) {
  gaps <- c(diff(sort(unique(round(x, 6)))), diff(sort(unique(round(y, 6)))))
  if (!length(gaps)) return(1)
  pitch <- min(gaps)
  on_grid <- function(v) all(abs((v - min(v)) / pitch - round((v - min(v)) / pitch)) < 1e-6)
  if (on_grid(x) && on_grid(y)) pitch
}

# The colours of `values` on the sequential map scale between the 1st and 99th
# percentiles, and the breaks of that scale.
map_scale <- function(values) {
  finite <- values[is.finite(values)]
  limits <- if (length(finite)) stats::quantile(finite, c(0.01, 0.99), names = FALSE) else c(0, 1)
  if (limits[2L] <= limits[1L]) limits <- limits[1L] + c(-0.5, 0.5) * max(abs(limits[1L]), 1e-9)
  colours <- grDevices::hcl.colors(100L, "viridis")
  breaks <- seq(limits[1L], limits[2L], length.out = 101L)
  at <- findInterval(pmin(pmax(values, limits[1L]), limits[2L]), breaks, all.inside = TRUE)
  list(fill = ifelse(is.finite(values), colours[at], "grey80"), colours = colours,
       breaks = breaks)
}

# Draws one map into the current figure region: `channels` (with x, y, n_spikes) coloured
# by `values`, silent electrodes marked, `lines` (cell1, cell2, tiling) between their
# electrodes, and a colour key at the right. Returns what was drawn.
draw_electrode_map <- function(channels, values, main, label, lines = NULL, caption = NULL,
                               dots = list()) {
  placed <- is.finite(channels$x) & is.finite(channels$y)
  x <- channels$x[placed]
  y <- channels$y[placed]
  silent <- which(channels$n_spikes == 0)
  scale <- map_scale(values[placed])
  pitch <- grid_pitch(x, y)
  shape <- if (is.null(pitch)) "dots" else "tiles"
  half <- if (is.null(pitch)) {
    0.02 * max(diff(range(x)), diff(range(y)), 1)
  } else {
    pitch / 2
  }
  graphics::plot.new()
  do.call(graphics::plot.window,
          utils::modifyList(list(xlim = range(x) + c(-1, 1) * half,
                                 ylim = rev(range(y) + c(-1, 1) * half), asp = 1,
                                 xaxs = "i", yaxs = "i"), dots))
  is_silent <- channels$n_spikes[placed] == 0
  fill <- ifelse(is_silent, "white", scale$fill)
  if (shape == "tiles") {
    # Tiles a few pixels wide are drawn edge to edge: gaps between them would alias.
    pixels <- abs(diff(graphics::grconvertX(c(0, 2 * half), "user", "device")))
    inset <- if (pixels < 10) half else 0.92 * half
    graphics::rect(x - inset, y - inset, x + inset, y + inset, col = fill, border = NA)
  } else {
    graphics::symbols(x, y, circles = rep(half, length(x)), inches = FALSE, add = TRUE,
                      bg = fill, fg = "grey40")
  }
  if (any(is_silent)) {
    arm <- 0.7 * half
    sx <- x[is_silent]
    sy <- y[is_silent]
    graphics::rect(sx - 0.92 * half, sy - 0.92 * half, sx + 0.92 * half, sy + 0.92 * half,
                   border = "grey45", col = NA, lwd = 0.6)
    graphics::segments(c(sx - arm, sx - arm), c(sy - arm, sy + arm), c(sx + arm, sx + arm),
                       c(sy + arm, sy - arm), col = "grey25", lwd = 1.2)
  }
  if (!is.null(lines) && nrow(lines)) {
    a <- match(lines$cell1, channels$channel)
    b <- match(lines$cell2, channels$channel)
    strength <- rank(lines$tiling) / nrow(lines)
    graphics::segments(channels$x[a], channels$y[a], channels$x[b], channels$y[b],
                       col = grDevices::gray(0.45 * (1 - strength), alpha = 0.8),
                       lwd = 0.6 + 2 * strength)
  }
  graphics::title(main = main, line = if (is.null(caption)) 1.6 else 2.3, cex.main = 1.05)
  missing <- sum(!placed)
  sub <- c(caption, if (length(silent)) sprintf("\u00d7 silent electrode (%d)", length(silent)),
           if (missing) sprintf("%d channels without a position", missing),
           if (!is.null(lines) && nrow(lines)) sprintf("lines: the %d strongest pairs", nrow(lines)))
  graphics::mtext(paste(sub, collapse = "   \u00b7   "), side = 3, line = 0.5, cex = 0.7,
                  col = "grey25")
  map_key(scale, label)
  centre_x <- centre_y <- rep(NA_real_, nrow(channels))
  centre_x[placed] <- graphics::grconvertX(x, "user", "device")
  centre_y[placed] <- graphics::grconvertY(y, "user", "device")
  invisible(list(values = values, colours = ifelse(channels$n_spikes == 0, "white",
                                                   replace(rep("grey80", nrow(channels)),
                                                           placed, scale$fill)),
                 silent = silent, shape = shape, device_x = centre_x, device_y = centre_y,
                 pairs = lines))
}

# A vertical colour key in the right margin of the current plot, titled `label`.
map_key <- function(scale, label) {
  usr <- graphics::par("usr")
  width <- diff(graphics::grconvertX(c(0, 0.15), "inches", "user"))
  left <- usr[2L] + 0.4 * width
  bottom <- max(usr[3:4])
  top <- min(usr[3:4])
  edges <- seq(bottom, top, length.out = length(scale$colours) + 1L)
  graphics::rect(left, edges[-length(edges)], left + width, edges[-1L], col = scale$colours,
                 border = NA, xpd = TRUE)
  ticks <- pretty(scale$breaks, 4)
  ticks <- ticks[ticks >= min(scale$breaks) & ticks <= max(scale$breaks)]
  at <- bottom + (ticks - min(scale$breaks)) / diff(range(scale$breaks)) * (top - bottom)
  graphics::text(left + 1.3 * width, at, format(ticks), adj = 0, cex = 0.7, xpd = TRUE)
  graphics::text(left + 4.2 * width, (top + bottom) / 2,
                 sprintf("%s\n(1st to 99th percentile)", label), srt = 90, cex = 0.7,
                 xpd = TRUE)
}
