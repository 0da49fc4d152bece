# The arguments a plot method's `...` may pass on to base graphics: the graphical
# parameters of par() (those it can set) and the arguments of the high-level plotting
# functions. Any other name is an error naming it, so that a misspelt or misplaced
# argument is never ignored.

# The graphical parameters par() takes, as in R's graphics package.
par_names <- c(
  "xlog", "ylog", "adj", "ann", "ask", "bg", "bty", "cex", "cex.axis", "cex.lab", "cex.main",
  "cex.sub", "col", "col.axis", "col.lab", "col.main", "col.sub", "crt", "err", "family",
  "fg", "fig", "fin", "font", "font.axis", "font.lab", "font.main", "font.sub", "lab", "las",
  "lend", "lheight", "ljoin", "lmitre", "lty", "lwd", "mai", "mar", "mex", "mfcol", "mfg",
  "mfrow", "mgp", "mkh", "new", "oma", "omd", "omi", "page", "pch", "pin", "plt", "ps",
  "pty", "smo", "srt", "tck", "tcl", "usr", "xaxp", "xaxs", "xaxt", "xpd", "yaxp", "yaxs",
  "yaxt", "ylbias"
)

# The arguments of plot.default(), title() and axis drawing that are not parameters of par().
plot_arg_names <- c(
  "main", "sub", "xlab", "ylab", "xlim", "ylim", "log", "asp", "type", "axes",
  "frame.plot", "panel.first", "panel.last", "border", "density", "angle", "line",
  "outer", "useRaster"
)

# The arguments in `dots` (a method's `list(...)`), checked to be among `allowed` (by
# default the graphical parameters and plotting arguments): an unnamed one, or any other,
# is an error naming it and the method `fun` ("plot() for a recording"). Returns `dots`.
graphical_args <- function(dots, fun, allowed = c(par_names, plot_arg_names)) {
  if (!length(dots)) return(dots)
  given <- names(dots) %||% character(length(dots))
  if (!all(nzchar(given))) {
    stop_input("%s takes %s by name only; %d argument%s unnamed.", fun,
               if (length(allowed)) "graphical parameters" else "its arguments",
               sum(!nzchar(given)), if (sum(!nzchar(given)) == 1L) " is" else "s are")
  }
  unknown <- setdiff(given, allowed)
  if (length(unknown)) {
    stop_input("`%s` is not an argument of %s%s.", unknown[1L], fun,
               if (length(allowed)) ", nor a graphical parameter" else "")
  }
  dots
}

# What else plot methods share ----

# At most `most` of the positions 1 to n, evenly spaced from the first: the cells whose
# labels an axis shows.
thinned_positions <- function(n, most) {
  if (n < 1L) return(integer())
  seq.int(1L, as.integer(n), by = max(1L, as.integer(ceiling(n / most))))
}

# Draws the channel axis of a raster-like plot of `n` channels on side 2, its labels
# thinned to at most `most`; returns the positions labelled.
channel_labels <- function(n, names, most) {
  at <- thinned_positions(n, most)
  if (n) {
    graphics::axis(2, at = at, labels = names[at], tick = FALSE, gap.axis = -1,
                   cex.axis = if (length(at) > 20L) 0.6 else 0.8)
  }
  at
}

# The stretch of time a plot shows, c(start, end) in seconds, from its `window` argument:
# NULL for all of `extent`, two numbers for that stretch, or one number, a length, for
# the stretch of that length within `extent` that holds the most of `times` (events
# sorted or not). The busiest stretch is looked for in steps of a twentieth of its length.
plot_window <- function(window, extent, times = numeric(), arg = "window") {
  if (is.null(window)) return(extent)
  if (is.numeric(window) && length(window) == 2L) return(check_rec_time(window, NULL, arg))
  if (!is.numeric(window) || length(window) != 1L) {
    stop_input("`%s` must be c(start, end) in seconds, or one number, the length of the busiest stretch shown, not %s.",
               arg, if (is.numeric(window)) sprintf("a vector of length %d", length(window))
                    else describe(window))
  }
  span <- check_positive(window, arg)
  if (span >= extent[2L] - extent[1L]) return(extent)
  step <- span / 20
  bins <- ceiling((extent[2L] - extent[1L]) / step)
  per_bin <- tabulate(pmin(floor((times - extent[1L]) / step), bins - 1L) + 1L, bins)
  total <- c(0, cumsum(per_bin))
  starts <- seq_len(max(1L, bins - 19L))
  held <- total[pmin(starts + 20L, bins + 1L)] - total[starts]
  from <- min(extent[1L] + (which.max(held) - 1L) * step, extent[2L] - span)
  c(from, from + span)
}
