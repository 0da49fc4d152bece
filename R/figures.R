#' Figures of an analysis
#'
#' Draws the views of an analysis from [analyse_recording()], one figure each:
#' * `"raster"`: a minute of spikes, one row per channel, with the active channels per time
#'   bin below it and the whole recording's activity at the bottom;
#' * `"map"`: the firing rate, the bursts per minute, the share of spikes in bursts and
#'   each channel's mean tiling coefficient on the electrode layout, silent electrodes
#'   marked and the strongest pairs as lines (only when the channels' positions are
#'   known; see [electrode_map()]);
#' * `"tiling"`: the tiling-coefficient matrix as a heat map, channels ordered by
#'   hierarchical clustering, on a diverging scale centred on 0 whose limits are the 1st
#'   and 99th percentiles of the values; above 300 channels in blocks of channels, each
#'   the block's mean (see [plot()][brivane_pair_matrix]);
#' * `"distance"`: the tiling coefficient of each pair of active channels against the
#'   distance between their electrodes (only when the channels' positions are known);
#' * `"channels"`: the firing rate of each channel (and its bursts), silent channels
#'   marked; above 300 channels their distributions across channels instead;
#' * `"correlograms"`: the cross-correlation histograms of the nine most strongly coupled
#'   pairs of active channels, lags in ms, each with the 95% pointwise band of jittered
#'   surrogates when the analysis tested its pairs (`n_surrogates`);
#' * `"cross"` (only when asked for): the cross-correlation histogram of the most strongly
#'   coupled pair;
#' * `"autocorrelation"`: the autocorrelation histogram pooled over all channels.
#'
#' Each figure names its recording, the coincidence window `dt` and its bin width.
#'
#' @param x An analysis, from [analyse_recording()].
#' @param which The figures to draw; by default every one the analysis has but `"cross"`. Several
#'   figures are drawn one after another, each on a new page.
#' @param window The length of the stretch of recording the raster shows, in seconds.
#' @param ... Nothing: the figures set their own graphical parameters, and any argument
#'   given here is an error.
#' @return The names of the figures drawn, invisibly.
#' @seealso [write_report()], which writes every figure to a file.
#' @examples
#' a <- analyse_recording(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' plot(a, which = "raster")
#' plot(a, which = "tiling")
#' @export
plot.brivane_analysis <- function(x, which = figure_names(x), window = 60, ...) {
  graphical_args(list(...), "plot() for an analysis", allowed = character())
  which <- check_figures(which, x)
  window <- check_positive(window, "window")
  if (length(which) > 1L && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (name in which) draw_figure(x, name, window)
  invisible(which)
}

# Every figure, in the order a report shows them, and the size each is drawn at (pixels at
# 110 dpi).
figure_sizes <- list(raster = c(1400, 1000), map = c(1500, 1250), tiling = c(1100, 950),
                     distance = c(950, 650), channels = c(1400, 650),
                     correlograms = c(1400, 1050), cross = c(950, 620),
                     autocorrelation = c(950, 620))

# The figures an analysis draws unless asked for others: the single cross-correlation is
# the first panel of the correlograms.
figure_defaults <- setdiff(names(figure_sizes), "cross")

# The size a report draws a figure of `x` at: the raster grows by 7 pixels a channel
# beyond 60 and the heat map by 2, so that large arrays keep their channels apart, up to
# a size a browser still shows whole.
figure_size <- function(x, name) {
  size <- figure_sizes[[name]]
  extra <- max(0, nrow(x$channels) - 60)
  if (name == "raster") {
    size[2L] <- if (nrow(x$channels) > density_channels) 1500 else min(3000, size[2L] + 7 * extra)
  }
  if (name == "tiling") size <- pmin(c(2600, 2450), size + 2 * extra)
  if (name == "channels" && !is.null(x$channels$bursts_per_min)) {
    size <- if (nrow(x$channels) > bar_channels) c(1600, 600) else c(size[1L], 1050)
  }
  size
}

# The figures an analysis can draw.
figure_names <- function(x) {
  names <- figure_defaults
  has <- c(raster = TRUE, map = any(is.finite(x$channels$x) & is.finite(x$channels$y)),
           tiling = nrow(x$tiling) >= 2L, distance = !is.null(x$distance), channels = TRUE,
           correlograms = !is.null(x$cross), cross = !is.null(x$cross),
           autocorrelation = TRUE)
  names[has[names]]
}

check_figures <- function(which, x) {
  if (!is.character(which) || !length(which) || anyNA(which)) {
    stop_input("`which` must name figures (%s), not %s.",
               paste0("\"", names(figure_sizes), "\"", collapse = ", "), describe(which))
  }
  unknown <- setdiff(which, names(figure_sizes))
  if (length(unknown)) {
    stop_input("`which` names figures that do not exist: %s. The figures are %s.",
               paste0("\"", unknown, "\"", collapse = ", "),
               paste0("\"", names(figure_sizes), "\"", collapse = ", "))
  }
  missing <- setdiff(which, c(figure_names(x), if (!is.null(x$cross)) "cross"))
  if (length(missing)) {
    why <- c(tiling = "it needs two channels", distance = "the channels' positions are unknown",
             map = "the channels' positions are unknown",
             cross = "no pair of active channels has a tiling coefficient",
             correlograms = "no pair of active channels has a tiling coefficient")
    stop_input("This analysis has no %s figure: %s.", missing[1L], why[[missing[1L]]])
  }
  which
}

draw_figure <- function(x, name, window = 60) {
  switch(name,
         raster = figure_raster(x, window),
         map = figure_map(x),
         tiling = figure_tiling(x),
         correlograms = figure_correlograms(x),
         distance = figure_distance(x),
         channels = figure_channels(x),
         cross = figure_cross(x),
         autocorrelation = figure_autocorrelation(x))
}

# The line under each figure's title: the recording, dt and the figure's bin width.
figure_caption <- function(x, bin = NULL, extra = NULL) {
  parts <- c(x$name, sprintf("dt = %s", format_ms(x$settings$dt)),
             if (!is.null(bin)) sprintf("bins of %s", format_ms(bin)), extra)
  paste(parts, collapse = "   \u00b7   ")
}

figure_title <- function(main, caption, line = 2.2) {
  graphics::title(main = main, line = line, cex.main = 1.25)
  graphics::mtext(caption, side = 3, line = line - 1.3, cex = 0.85, col = "grey25")
}

# Labels the channels along an axis `length_in` inches long, at positions 1 to n: every
# channel when its label fits one row, else alternately on the axis's two `sides` (each
# label then has two rows), and only every `step`-th channel when even that would be too
# small to read. Returns the step.
channel_axis <- function(sides, labels, length_in, las = 1, largest = 0.8, smallest = 0.5) {
  n <- length(labels)
  fit <- length_in / max(n, 1) * 72 / graphics::par("ps") / 1.2
  if (fit >= 0.6 || length(sides) < 2L) {
    step <- if (fit >= smallest) 1L else as.integer(ceiling(smallest / fit))
    at <- seq(1L, n, by = step)
    graphics::axis(sides[1L], at = at, labels = labels[at], las = las, gap.axis = -1,
                   cex.axis = min(largest, max(fit * step, smallest)))
    return(step)
  }
  step <- if (2 * fit >= smallest) 1L else as.integer(ceiling(smallest / (2 * fit)))
  at <- seq(1L, n, by = step)
  cex <- min(largest, 2 * fit * step)
  for (k in 1:2) {
    on_side <- at[seq(k, length(at), by = 2L)]
    graphics::axis(sides[k], at = on_side, labels = labels[on_side], las = las,
                   cex.axis = cex, gap.axis = -1)
  }
  step
}

# An axis title that says which channels are labelled.
channel_title <- function(what, step) {
  if (step > 1L) sprintf("%s (every %s labelled)", what, ordinal(step)) else what
}

# The stretch of recording the raster shows: `window` seconds with the most network
# bursts, or where the active channels add up to the most, so that the network's activity
# is in view.
raster_window <- function(x, window) {
  rec <- x$rec_time
  if (diff(rec) <= window) return(rec)
  nb <- x$network_bursts
  if (!is.null(nb) && nrow(nb)) {
    # The window that holds the most network bursts, starting 2 s before one of them.
    from <- pmax(rec[1L], nb$start - 2)
    held <- vapply(from, function(f) sum(nb$start >= f & nb$end <= f + window), numeric(1))
    from <- from[which.max(held)]
    # A burst cut by the left edge, or on it, is shown whole, 2 s in.
    cut <- nb$start < from + 1 & nb$end > from
    if (any(cut)) from <- max(rec[1L], min(nb$start[cut]) - 2)
    from <- min(from, rec[2L] - window)
    return(c(from, from + window))
  }
  act <- x$activity
  bins <- max(1L, as.integer(round(window / x$settings$binwidth)))
  total <- c(0, cumsum(act$counts))
  n <- length(act$counts)
  if (n <= bins) return(rec)
  sums <- total[(bins + 1L):(n + 1L)] - total[1L:(n - bins + 1L)]
  from <- act$breaks[which.max(sums)]
  from <- min(from, rec[2L] - window)
  c(from, from + window)
}

burst_fill <- grDevices::adjustcolor("darkorange", 0.25)

figure_raster <- function(x, window = 60) {
  trains <- x$trains
  n <- length(trains)
  act <- x$activity
  binwidth <- x$settings$binwidth
  nb <- x$network_bursts
  shown <- raster_window(x, window)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::layout(matrix(1:3), heights = c(1, graphics::lcm(4.6), graphics::lcm(4)))
  graphics::par(cex = 0.9)  # layout() shrinks the text of three panels to two thirds
  spans <- function(top) {
    if (!is.null(nb) && nrow(nb)) {
      graphics::rect(nb$start, 0, nb$end, top, col = burst_fill, border = NA)
    }
  }

  graphics::par(mar = c(0.6, 5.5, 5.2, 4), las = 1, mgp = c(3, 0.5, 0), tcl = -0.3)
  graphics::plot.new()
  graphics::plot.window(xlim = shown, ylim = c(n + 0.5, 0.5), xaxs = "i", yaxs = "i")
  spans(n + 0.5)
  inside <- lapply(trains, function(t) t[t >= shown[1L] & t <= shown[2L]])
  dense <- n > density_channels
  if (dense) {
    draw_spike_density(inside, shown, n, "grey10")
  } else {
    rows <- rep.int(seq_len(n), lengths(inside, use.names = FALSE))
    t <- unlist(inside, use.names = FALSE)
    graphics::segments(t, rows - 0.42, t, rows + 0.42, col = "grey10", lwd = 0.8)
  }
  step <- channel_axis(c(2, 4), names(trains), graphics::par("pin")[2L])
  graphics::box()
  graphics::title(ylab = channel_title("channel", step), line = 4.2)
  figure_title(sprintf("Spikes of %d channels, %.0f to %.0f s", n, shown[1L], shown[2L]),
               figure_caption(x, binwidth), line = 3.4)
  keys <- list(legend = if (dense) "spikes per pixel, darker for more (channels from the top)"
                         else "spike (one row per channel)",
               lty = if (dense) 0 else 1, pch = if (dense) 15 else NA, col = "grey10",
               pt.bg = NA)
  if (!is.null(nb)) {
    keys <- Map(c, keys, list(sprintf("network burst (%d in the recording)", nrow(nb)), 0,
                              22, NA, burst_fill))
  }
  graphics::legend("bottomleft", inset = c(0, 1), xpd = TRUE, horiz = TRUE, bty = "n",
                   legend = keys$legend, lty = keys$lty, pch = keys$pch, col = keys$col,
                   pt.bg = keys$pt.bg, pt.cex = 1.8, cex = 0.9, seg.len = 0.6)

  bin_start <- act$breaks[-length(act$breaks)]
  graphics::par(mar = c(2.8, 5.5, 0.6, 4))
  inside <- bin_start >= shown[1L] - binwidth & bin_start <= shown[2L]
  graphics::plot(bin_start[inside], act$counts[inside], type = "n", xlim = shown, xaxs = "i",
                 ylim = c(0, n * 1.12), yaxs = "i", xlab = "", ylab = "")
  spans(n * 1.12)
  graphics::lines(bin_start[inside], act$counts[inside], type = "s", col = "firebrick",
                  lwd = 1.2)
  graphics::title(xlab = "time (s)", line = 1.7)
  graphics::title(ylab = "active\nchannels", line = 2.6)
  keys <- list(legend = sprintf("channels firing in each %s bin", format_ms(binwidth)),
               lty = 1, col = "firebrick")
  # Thresholds of groups of channels do not apply to the whole recording's counts.
  threshold <- if (is.null(attr(nb, "within"))) attr(nb, "min_channels")
  if (!is.null(threshold)) {
    graphics::abline(h = threshold, lty = 2, col = "grey20")
    keys <- Map(c, keys, list(sprintf("network-burst threshold, %d channels", threshold), 2,
                              "grey20"))
  }
  graphics::legend("topright", inset = c(0.01, 0), bty = "n", cex = 0.85, lty = keys$lty,
                   col = keys$col, lwd = 1.2, legend = keys$legend)

  # The whole recording at one value per pixel column or so: the largest count of the
  # bins it covers, so that no burst is lost between columns.
  graphics::par(mar = c(3.6, 5.5, 1.6, 4))
  group <- max(1L, as.integer(ceiling(length(act$counts) / 1500)))
  starts <- seq(1L, length(act$counts), by = group)
  peaks <- vapply(starts, function(i) max(act$counts[i:min(i + group - 1L, length(act$counts))]),
                  numeric(1))
  graphics::plot(bin_start[starts], peaks, type = "h", xlim = x$rec_time, xaxs = "i",
                 ylim = c(0, n), col = "firebrick", lwd = 0.6, xlab = "", ylab = "")
  graphics::title(xlab = "time (s)", line = 1.7)
  graphics::title(ylab = "active\nchannels", line = 2.6)
  graphics::rect(shown[1L], 0, shown[2L], n, col = grDevices::adjustcolor("steelblue", 0.15),
                 border = "steelblue")
  keys <- list(legend = c(sprintf("most active channels in a %s bin", format_ms(binwidth)),
                          "stretch shown above"),
               lty = c(1, NA), pch = c(NA, 22), col = c("firebrick", "steelblue"),
               pt.bg = c(NA, grDevices::adjustcolor("steelblue", 0.15)))
  if (!is.null(nb) && nrow(nb)) {
    graphics::points((nb$start + nb$end) / 2, rep(n, nrow(nb)), pch = 25, cex = 0.8,
                     col = "darkorange3", bg = "darkorange", xpd = TRUE)
    keys <- Map(c, keys, list("network burst", NA, 25, "darkorange3", "darkorange"))
  }
  graphics::mtext("Whole recording", side = 3, line = 0.3, adj = 0, cex = 0.8)
  graphics::legend("bottomright", inset = c(0, 1), xpd = TRUE, bty = "n", cex = 0.8,
                   horiz = TRUE, legend = keys$legend, lty = keys$lty, pch = keys$pch,
                   pt.cex = ifelse(keys$pch == 22, 1.8, 1), col = keys$col, pt.bg = keys$pt.bg)
}

ordinal <- function(k) {
  suffix <- if (k %% 100L %in% 11:13) "th" else c("th", "st", "nd", "rd", rep("th", 6L))[k %% 10L + 1L]
  paste0(k, suffix)
}

# The tiling-coefficient matrix, channels ordered by clustering, on the data's scale, in
# blocks above a few hundred channels; pairs above chance marked.
figure_tiling <- function(x, scale = "data") {
  m <- as.matrix(x$tiling)
  n <- nrow(m)
  o <- cluster_order(m)
  m <- m[o, o, drop = FALSE]
  pairs <- x$pairs
  significant <- if (!is.null(pairs$p_adjusted)) which(pairs$p_adjusted < 0.05)
  marked <- if (length(significant)) {
    cbind(match(pairs$cell1[significant], rownames(m)),
          match(pairs$cell2[significant], rownames(m)))
  }
  block <- if (n > block_cells) as.integer(ceiling(n / block_target)) else 1L
  finite <- m[is.finite(m)]
  notes <- c("dark grey: diagonal, a channel with itself",
             if (any(is.nan(m[row(m) != col(m)]))) "light grey: undefined, no spikes",
             if (!is.null(pairs$p_adjusted)) {
               sprintf("dots: adjusted p < 0.05 (%d pairs, %s surrogates)",
                       length(significant), format(x$settings$n_surrogates, big.mark = ","))
             })
  draw_pair_map(m, "tiling", pair_scale("tiling", m, scale = scale), block = block,
                marked = marked, labels = 40L,
                main = sprintf("Spike time tiling coefficient of %s pairs",
                               format(n * (n - 1) / 2, big.mark = ",")),
                caption = figure_caption(x, extra = if (length(finite)) {
                  sprintf("values from %.2f to %.2f", min(finite), max(finite))
                }), axis_title = "channel, ordered by hierarchical clustering", notes = notes)
}

figure_distance <- function(x) {
  pairs <- x$pairs
  keep <- pairs$active & is.finite(pairs$distance) & is.finite(pairs$tiling)
  d <- pairs$distance[keep]
  v <- pairs$tiling[keep]
  means <- x$distance
  # Where the means are over pairs at one distance each, the pairs at a distance are
  # spread sideways over a fifth of the spacing of the distances, in a fixed pattern, so
  # that they do not hide each other.
  spread <- 0
  if (isTRUE(attr(means, "each_distance")) && nrow(means) > 1L) {
    spread <- ((seq_along(d) * 0.6180339887) %% 1 - 0.5) * 0.2 * min(diff(means$distance))
  }
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::par(mar = c(4.6, 4.8, 4.6, 1.2), las = 1, mgp = c(3, 0.6, 0))
  xlim <- c(0, max(d + spread) * 1.04)
  ylim <- range(c(v, 0), na.rm = TRUE)
  dense <- length(d) > scatter_points
  graphics::plot(d + spread, v, type = if (dense) "n" else "p", pch = 16, cex = 0.6,
                 col = grDevices::adjustcolor("grey20", 0.35), xlim = xlim, xaxs = "i",
                 ylim = ylim, xlab = "", ylab = "")
  if (dense) draw_point_density(d, v, xlim, ylim)
  graphics::abline(h = 0, lty = 3, col = "grey40")
  graphics::lines(means$distance, means$mean_tiling, type = "b", pch = 19, col = "firebrick",
                  lwd = 2)
  graphics::title(xlab = "distance between the electrodes (\u00b5m)", line = 2.6)
  graphics::title(ylab = "tiling coefficient", line = 3.4)
  figure_title("Tiling coefficient against distance",
               figure_caption(x, extra = sprintf("%s pairs of active channels",
                                                 format(length(d), big.mark = ","))),
               line = 2.4)
  graphics::legend("topright", bty = "n", cex = 0.85,
                   legend = c(if (dense) "pairs of active channels (darker: more)"
                              else "one pair of active channels",
                              if (isTRUE(attr(means, "each_distance"))) "mean at each distance"
                              else "mean in bins of distance",
                              "0: independent firing"),
                   pch = c(16, 19, NA), lty = c(NA, 1, 3), lwd = c(NA, 2, 1),
                   col = c(grDevices::adjustcolor("grey20", 0.5), "firebrick", "grey40"))
}

# Above this many points a scatter plot is drawn as the number of points per cell of a
# fine grid.
scatter_points <- 20000L

# Draws points (x, y) as the number of them in each of 300 x 200 cells over `xlim` and
# `ylim`, darker for more (square-root shading, so that single points still show).
draw_point_density <- function(x, y, xlim, ylim, nx = 300L, ny = 200L) {
  cx <- pmin(nx - 1L, pmax(0L, floor((x - xlim[1L]) / diff(xlim) * nx)))
  cy <- pmin(ny - 1L, pmax(0L, floor((y - ylim[1L]) / diff(ylim) * ny)))
  counts <- matrix(tabulate(cx + nx * cy + 1, nx * ny), nx, ny)
  top <- max(counts, 1L)
  shades <- grDevices::colorRampPalette(c("grey88", "grey5"))(64L)
  counts[counts == 0] <- NA
  graphics::image(xlim[1L] + (seq_len(nx) - 0.5) * diff(xlim) / nx,
                  ylim[1L] + (seq_len(ny) - 0.5) * diff(ylim) / ny, counts, col = shades,
                  breaks = c(0.5, seq(1, sqrt(top) + 1e-9, length.out = 64L)^2), add = TRUE,
                  useRaster = TRUE)
  invisible(counts)
}

# Above this many channels the per-channel figure shows distributions across channels
# instead of one bar per channel.
bar_channels <- 300L

# The firing rate of each channel (and its bursts): one bar per channel, silent channels
# marked by a cross at the base, up to `bar_channels`; distributions across channels above.
# Returns what was drawn: the `view` and the positions of the `silent` channels.
figure_channels <- function(x) {
  ch <- x$channels
  n <- nrow(ch)
  min_rate <- x$settings$min_rate
  bursts <- !is.null(ch$bursts_per_min)
  silent <- which(ch$n_spikes == 0)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  caption <- figure_caption(x, extra = c(sprintf("%.0f s recorded", diff(x$rec_time)),
                                         if (bursts && !is.null(attr(x$bursts, "method"))) {
                                           sprintf("bursts by the %s method",
                                                   gsub("_", " ", attr(x$bursts, "method")))
                                         }))
  main <- sprintf("Firing rate%s of %d channels, %d active, %d silent",
                  if (bursts) " and bursts" else "", n, sum(ch$active), length(silent))
  if (n > bar_channels) {
    channel_distributions(ch, min_rate, bursts, main, caption)
    return(invisible(list(view = "distribution", silent = silent)))
  }
  if (bursts) {
    graphics::layout(matrix(1:3), heights = c(1.25, 1, 1))
    graphics::par(cex = 0.9)
  }
  fill <- ifelse(ch$active, "steelblue", "grey70")
  # One panel of bars, one a channel; the channels are named below the last panel only.
  bars <- function(value, ylab, last, top = max(value, na.rm = TRUE) * 1.15) {
    top <- max(top, 1e-9, na.rm = TRUE)
    graphics::plot.new()
    graphics::plot.window(xlim = c(0.5, n + 0.5), ylim = c(-0.06 * top, top), xaxs = "i",
                          yaxs = "i")
    graphics::rect(seq_len(n) - 0.4, 0, seq_len(n) + 0.4, value, col = fill, border = NA)
    if (length(silent)) {
      graphics::points(silent, rep(-0.03 * top, length(silent)), pch = 4, col = "grey40",
                       cex = min(1, 40 / n), lwd = 1.5)
    }
    graphics::abline(h = 0, col = "grey60")
    graphics::axis(2)
    graphics::box()
    graphics::title(ylab = ylab, line = 3)
    if (last) {
      step <- channel_axis(1, ch$channel, graphics::par("pin")[1L], las = 2)
      graphics::title(xlab = channel_title("channel", step), line = 4.2)
    }
  }
  graphics::par(mar = c(if (bursts) 0.8 else 5.6, 4.8, 4.6, 1.2), las = 1,
                mgp = c(3, 0.5, 0), tcl = -0.3)
  bars(ch$rate, "firing rate (Hz)", !bursts, top = max(ch$rate, min_rate) * 1.15)
  graphics::abline(h = min_rate, lty = 2, col = "grey20")
  figure_title(main, caption, line = 2.4)
  graphics::legend("topright", bty = "o", box.col = NA, bg = "white", inset = 0.01,
                   cex = 0.85, horiz = TRUE,
                   legend = c("active channel", "inactive channel", "silent (no spikes)",
                              sprintf("active from %s Hz", format(min_rate))),
                   fill = c("steelblue", "grey70", NA, NA), border = NA,
                   pch = c(NA, NA, 4, NA), lty = c(NA, NA, NA, 2),
                   col = c(NA, NA, "grey40", "grey20"), x.intersp = 0.6)
  if (bursts) {
    graphics::par(mar = c(0.8, 4.8, 0.8, 1.2))
    bars(ch$bursts_per_min, "bursts per minute", FALSE)
    graphics::par(mar = c(5.6, 4.8, 0.8, 1.2))
    bars(100 * ch$share_in_bursts, "spikes in bursts (%)", TRUE, top = 105)
  }
  invisible(list(view = "bars", silent = silent))
}

# The per-channel figures of many channels: histograms across channels of the firing
# rate (on a log scale, silent channels counted apart) and of the bursts per minute and
# the share of spikes in bursts of the active channels.
channel_distributions <- function(ch, min_rate, bursts, main, caption) {
  graphics::layout(matrix(seq_len(if (bursts) 3L else 1L), 1L))
  graphics::par(mar = c(4.6, 4.8, 1.2, 1.2), las = 1, mgp = c(3, 0.5, 0), tcl = -0.3,
                oma = c(0, 0, 4.2, 0))
  panel <- function(value, breaks, xlab, fill, log = FALSE, lines = NULL) {
    h <- graphics::hist(value, breaks = breaks, plot = FALSE)
    graphics::plot(range(h$breaks), c(0, max(h$counts, 1) * 1.12), type = "n", xaxs = "i",
                   yaxs = "i", xlab = "", ylab = "", axes = FALSE)
    graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$counts, col = fill,
                   border = "white", lwd = 0.5)
    if (log) {
      ticks <- 10^seq(floor(min(h$breaks)), ceiling(max(h$breaks)))
      graphics::axis(1, at = log10(ticks), labels = format(ticks, scientific = FALSE,
                                                           drop0trailing = TRUE))
    } else {
      graphics::axis(1)
    }
    graphics::axis(2)
    graphics::box()
    graphics::title(xlab = xlab, line = 2.6)
    graphics::title(ylab = "channels", line = 3.2)
    h
  }
  spiking <- ch$n_spikes > 0
  rate <- log10(ch$rate[spiking])
  edges <- seq(floor(min(c(rate, log10(min_rate))) * 10) / 10,
               ceiling(max(c(rate, log10(min_rate))) * 10) / 10 + 0.1, by = 0.1)
  panel(rate, edges, "firing rate (Hz, log scale)",
        ifelse((edges[-length(edges)] + 0.05) >= log10(min_rate), "steelblue", "grey70"),
        log = TRUE)
  graphics::abline(v = log10(min_rate), lty = 2, col = "grey20")
  graphics::legend("topleft", bty = "n", cex = 0.85,
                   legend = c(sprintf("active channels (%d)", sum(ch$active)),
                              sprintf("inactive, with spikes (%d)", sum(!ch$active & spiking)),
                              sprintf("silent, no spikes (%d): not on a log scale", sum(!spiking)),
                              sprintf("active from %s Hz", format(min_rate))),
                   fill = c("steelblue", "grey70", NA, NA), border = NA,
                   pch = c(NA, NA, 4, NA), lty = c(NA, NA, NA, 2),
                   col = c(NA, NA, "grey40", "grey20"))
  if (bursts) {
    active <- ch$active
    per_min <- ch$bursts_per_min[active]
    panel(per_min, pretty(c(0, per_min), 30), "bursts per minute (active channels)",
          "darkorange3")
    share <- 100 * ch$share_in_bursts[active]
    panel(share[is.finite(share)], seq(0, 100, by = 2.5),
          "spikes in bursts (%, active channels)", "darkorange3")
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 2.2, cex = 1.1, font = 2)
  graphics::mtext(caption, side = 3, outer = TRUE, line = 0.9, cex = 0.8, col = "grey25")
}

# The four maps of an analysis on its electrode layout, the strongest pairs on the tiling
# map. Returns what the maps drew.
figure_map <- function(x) {
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  shown <- c("rate", if (!is.null(x$channels$bursts_per_min)) c("burst_rate", "share_in_bursts"),
             "tiling")
  graphics::par(mfrow = if (length(shown) > 2L) c(2L, 2L) else c(1L, 2L),
                mar = c(1, 1, 3.4, 6), oma = c(0, 0, 4, 0))
  channels <- map_channels(x)
  drawn <- lapply(shown, function(v) {
    draw_electrode_map(channels, map_value(x, channels, v), sub(" \\(.*", "", map_values[[v]]),
                       map_values[[v]], lines = if (v == "tiling") strongest_active(x, 30L))
  })
  names(drawn) <- shown
  graphics::mtext(sprintf("Channels on the electrode layout, %d electrodes", nrow(channels)),
                  side = 3, outer = TRUE, line = 2.2, cex = 1.1, font = 2)
  graphics::mtext(figure_caption(x), side = 3, outer = TRUE, line = 0.9, cex = 0.8,
                  col = "grey25")
  invisible(drawn)
}

# The cross-correlation histograms of the `top` pairs of active channels with the largest
# tiling coefficients, on a grid, lags in ms; with the analysis's surrogates, each with the
# band of jittered surrogates (up to 100 of them, spikes moved by up to 5 dt).
figure_correlograms <- function(x, top = 9L) {
  best <- strongest_active(x, top)
  dt <- x$settings$dt
  max_lag <- x$settings$max_lag
  tested <- isTRUE(x$settings$n_surrogates > 0)
  surrogates <- min(x$settings$n_surrogates, 100L)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  side <- ceiling(sqrt(nrow(best)))
  graphics::par(mfrow = c(ceiling(nrow(best) / side), side), mar = c(3.4, 3.6, 2.2, 0.8),
                oma = c(0, 0, 4.4, 0), las = 1, mgp = c(2.2, 0.5, 0), tcl = -0.3)
  histograms <- lapply(seq_len(nrow(best)), function(k) {
    t1 <- x$trains[[best$cell1[k]]]
    t2 <- x$trains[[best$cell2[k]]]
    h <- if (tested) {
      cross_correlation(t1, t2, max_lag = max_lag, nbins = 100L, null = "jitter",
                        width = 5 * dt, n_surrogates = surrogates, rec_time = x$rec_time,
                        seed = k)
    } else {
      cross_correlation(t1, t2, max_lag = max_lag, nbins = 100L)
    }
    lag_histogram(h, xlab = "lag (ms)", ylab = "",
                  top = if (!is.null(h$null)) max(h$null$upper))
    if (!is.null(h$null)) {
      draw_null_band(h$breaks * 1000, h$null, legend = FALSE)
    }
    graphics::abline(v = 0, lty = 3, col = "grey20")
    graphics::abline(v = c(-dt, dt) * 1000, lty = 2, col = "darkorange3")
    graphics::title(main = sprintf("%s, %s: tiling %.3f", best$cell1[k], best$cell2[k],
                                   best$tiling[k]), cex.main = 0.9, font.main = 1, line = 0.7)
    h
  })
  width <- diff(histograms[[1L]]$breaks[1:2])
  graphics::mtext(sprintf("Cross-correlation of the %d most strongly coupled pairs", nrow(best)),
                  side = 3, outer = TRUE, line = 2.8, cex = 1.1, font = 2)
  graphics::mtext(figure_caption(x, width, c(
    "spike pairs per bin at each lag of the second channel's spikes after the first's",
    if (tested) sprintf("band: 95%% of %d jitters by up to %s", surrogates, format_ms(5 * dt))
    else "no null (n_surrogates = 0)")), side = 3, outer = TRUE, line = 1.5, cex = 0.8,
    col = "grey25")
  graphics::mtext(sprintf("dashed: \u00b1dt = \u00b1%s; dotted: zero lag%s", format_ms(dt),
                          if (tested) "; red line and blue band: jitter null" else ""),
                  side = 3, outer = TRUE, line = 0.3, cex = 0.75, col = "grey25")
  invisible(histograms)
}

figure_cross <- function(x) {
  h <- x$cross
  cells <- h$cells
  dt <- x$settings$dt
  width <- diff(h$breaks[1:2])
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::par(mar = c(4.6, 4.8, 4.6, 1.2), las = 1, mgp = c(3, 0.6, 0))
  lag_histogram(h, xlab = sprintf("lag of %s's spikes after %s's (ms)", cells[2L], cells[1L]),
                ylab = sprintf("spike pairs per %s bin", format_ms(width)))
  graphics::abline(v = 0, lty = 3, col = "grey20")
  graphics::abline(v = c(-dt, dt) * 1000, lty = 2, col = "darkorange3")
  figure_title(sprintf("Cross-correlation of %s and %s", cells[1L], cells[2L]),
               figure_caption(x, width, sprintf("largest tiling coefficient, %.3f",
                                                h$tiling)), line = 2.4)
  graphics::legend("topright", inset = 0.01, bty = "o", box.col = NA, bg = "white", cex = 0.85,
                   lty = c(3, 2),
                   col = c("grey20", "darkorange3"),
                   legend = c("zero lag", sprintf("coincidence window, \u00b1dt = \u00b1%s",
                                                  format_ms(dt))))
}

figure_autocorrelation <- function(x) {
  h <- x$autocorrelation
  width <- diff(h$breaks[1:2])
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::par(mar = c(4.6, 4.8, 4.6, 1.2), las = 1, mgp = c(3, 0.6, 0))
  lag_histogram(h, xlab = "interval between spikes of a channel (ms)",
                ylab = sprintf("spike pairs per %s bin", format_ms(width)))
  figure_title(sprintf("Autocorrelation pooled over %d channels", nrow(x$channels)),
               figure_caption(x, width), line = 2.4)
}

# A lag histogram with its lags in milliseconds.
lag_histogram <- function(h, xlab, ylab, top = NULL) {
  breaks <- h$breaks * 1000
  n <- length(h$counts)
  graphics::plot(range(breaks), c(0, max(c(h$counts, top, 1)) * 1.08), type = "n", xaxs = "i",
                 yaxs = "i", xlab = "", ylab = "")
  graphics::rect(breaks[-(n + 1L)], 0, breaks[-1L], h$counts, col = "grey35", border = NA)
  graphics::title(xlab = xlab, line = 2.6)
  graphics::title(ylab = ylab, line = 3.6)
}
