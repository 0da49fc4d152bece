#' Tiling coefficient at a range of lags
#'
#' The [tiling coefficient][tiling_coefficient()] of every pair of cells A and B, with B's
#' train moved earlier by each lag: at lag `tau`, B's spike at time t counts as one at
#' t - `tau`. A pair in which B fires 20 ms after A thus has its largest coefficient at a
#' lag of +0.02 s, and one in which B fires first at a negative lag. `peak_lags()` gives,
#' for every pair, the lag of its largest coefficient.
#'
#' Every moved train keeps the recording's extent: spikes that a lag moves outside the
#' recording are left out, without a warning, as spikes outside the recording are left out
#' of every tiling coefficient. At large lags a train thus loses the spikes within the lag
#' of one end of the recording, which lowers its share of coincidences near that end only.
#'
#' @param x A recording, or a list of spike trains (numeric vectors of spike times in
#'   seconds, each in ascending order), named after the cells.
#' @param dt Half-width of the window around each spike, in seconds: a positive number.
#' @param lags The lags, in seconds: finite numbers, positive where the second cell of a
#'   pair fires after the first. They are sorted, and each counted once.
#' @param rec_time The recording's start and end, in seconds, `c(start, end)`. By default
#'   that of the recording, or for a list of trains from its first to its last spike.
#'   Spikes outside it are left out, with a warning.
#' @return `tiling_lags()`: an array of class `brivane_lags` with one row and one column per
#'   cell and one layer per lag: element `[a, b, k]` is the coefficient of cell `a` against
#'   cell `b` moved earlier by the `k`-th lag. Its dimnames are the cells' names and the
#'   lags, as text; the lags as numbers are its attribute `lags`. Element `[b, a, k]` is
#'   close to `[a, b, ]` at the opposite lag, not equal to it, since different spikes leave
#'   the recording. The diagonal is `NA` (see [brivane-conventions]).
#' @seealso [tiling_matrix()] (lag 0), [cross_correlation()], [pair_significance()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' lagged <- tiling_lags(trains[c("ch12", "ch13", "ch14")], dt = 0.005,
#'                       lags = seq(-0.05, 0.05, by = 0.005), rec_time = c(0, 600))
#' lagged
#' peak_lags(lagged)
#' plot(lagged, "ch12", "ch13")
#' @export
tiling_lags <- function(x, dt, lags, rec_time = NULL) {
  layout <- train_layout(x, rec_time, arg = "x")
  dt <- check_positive(dt, "dt")
  if (!is.numeric(lags) || !length(lags) || anyNA(lags) || !all(is.finite(lags))) {
    stop_input("`lags` must be one or more finite numbers, not %s.",
               if (is.numeric(lags) && length(lags)) "a vector with missing or infinite values"
               else describe(lags))
  }
  lags <- sort(unique(as.double(lags)))
  n <- layout$n
  check_pair_matrix(2 * n, "x")
  rec_time <- layout$rec_time
  names <- layout$names
  result <- array(NA_real_, c(n, n, length(lags)),
                  dimnames = list(names, names, sprintf("%.15g", lags)))
  own <- seq_len(n)
  trains <- unname(layout$trains)
  # The moved trains are laid out beside the originals, so one all-pairs call per lag
  # holds every original against every moved train.
  for (k in seq_along(lags)) {
    moved <- lapply(trains, function(t) {
      t <- t - lags[k]
      t[t >= rec_time[1L] & t <= rec_time[2L]]
    })
    if (n) result[, , k] <- tiling_matrix(c(trains, moved), dt, rec_time)[own, n + own]
    result[cbind(own, own, k)] <- NA_real_
  }
  structure(result, class = "brivane_lags", lags = lags, dt = dt, rec_time = rec_time)
}

#' @rdname tiling_lags
#' @param lagged A result of `tiling_lags()`.
#' @return `peak_lags()`: a matrix over the cells of the lag at which each pair's
#'   coefficient is largest (the smallest such lag where several are equal); `NA` on the
#'   diagonal and where the coefficient is `NaN` at every lag.
#' @export
peak_lags <- function(lagged) {
  if (!inherits(lagged, "brivane_lags")) {
    stop_input("`lagged` must be a result of tiling_lags(), not %s.", describe(lagged))
  }
  lags <- attr(lagged, "lags")
  peak <- apply(unclass(lagged), c(1L, 2L), function(v) {
    if (all(is.na(v))) NA_real_ else lags[which.max(v)]
  })
  dim(peak) <- dim(lagged)[1:2]
  dimnames(peak) <- dimnames(lagged)[1:2]
  peak
}

#' @rdname tiling_lags
#' @param cell1,cell2 The pair whose profile is drawn, by name or by position: `cell2` is
#'   the cell moved by the lags.
#' @param main,xlab,ylab Title and axis labels.
#' @param ... `plot()`: further graphical parameters, passed to [plot.default()].
#'   `print()`: ignored.
#' @export
plot.brivane_lags <- function(x, cell1 = 1L, cell2 = 2L, main = NULL, xlab = "lag (s)",
                              ylab = "tiling coefficient", ...) {
  names <- dimnames(x)[[1L]]
  layout <- list(n = dim(x)[1L], names = names)
  a <- select_cells(cell1, layout, "cell1")
  b <- select_cells(cell2, layout, "cell2")
  if (length(a) != 1L || length(b) != 1L) stop_input("`cell1` and `cell2` must be one cell each.")
  label <- function(k) if (is.null(names)) as.character(k) else names[k]
  if (is.null(main)) main <- sprintf("%s against %s moved by the lag", label(a), label(b))
  lags <- attr(x, "lags")
  profile <- unclass(x)[a, b, ]
  graphical_args(list(...), "plot() for tiling lags")
  graphics::plot(lags, profile, type = "l", main = main, xlab = xlab, ylab = ylab, ...)
  graphics::abline(v = 0, h = 0, lty = 3, col = grey(0.6))
  if (any(!is.na(profile))) {
    peak <- which.max(profile)
    graphics::points(lags[peak], profile[peak], pch = 19)
  }
  invisible(x)
}

#' @rdname tiling_lags
#' @export
format.brivane_lags <- function(x, ...) {
  lags <- attr(x, "lags")
  d <- dim(x)
  lines <- sprintf("Tiling coefficient (dt = %s) of %s cell%s at %d lag%s from %s to %s s",
                   format(attr(x, "dt")),
                   if (d[1L] == d[2L]) d[1L] else sprintf("%d x %d", d[1L], d[2L]),
                   if (d[1L] * d[2L] == 1L) "" else "s", length(lags),
                   if (length(lags) == 1L) "" else "s", format(min(lags)), format(max(lags)))
  best <- apply(unclass(x), c(1L, 2L), function(v) if (all(is.na(v))) NA_real_ else max(v))
  cells <- dimnames(x)
  if (!is.null(cells[[1L]]) && any(!is.na(best))) {
    peak <- peak_lags(x)
    at <- which(best == max(best, na.rm = TRUE), arr.ind = TRUE)[1L, ]
    lines <- c(lines, sprintf("largest: %s against %s, %s at lag %s s", cells[[1L]][at[1L]],
                              cells[[2L]][at[2L]], format(best[at[1L], at[2L]], digits = 4),
                              format(peak[at[1L], at[2L]])))
  }
  lines
}

#' @rdname tiling_lags
#' @export
print.brivane_lags <- function(x, ...) {
  cat(format(x), sep = "\n")
  invisible(x)
}

#' @rdname tiling_lags
#' @param i,j,k The cells of the rows (`cell1`), of the columns (`cell2`, the one moved)
#'   and the lags to select: by position, name (the lags by their text) or as TRUE/FALSE.
#' @param drop As for arrays.
#' @return `[`: a selection of cells and lags that is still an array of three dimensions
#'   is a `brivane_lags` array with the lags selected; any other a plain array, matrix or
#'   vector.
#' @export
`[.brivane_lags` <- function(x, i, j, k, ..., drop = TRUE) {
  keep <- attributes(x)[c("lags", "dt", "rec_time")]
  out <- NextMethod()
  if (length(dim(out)) != 3L) return(out)
  lags <- keep$lags
  keep$lags <- if (missing(k)) lags else lags[index_positions(k, length(lags), dimnames(x)[[3L]])]
  attributes(out)[names(keep)] <- keep
  class(out) <- "brivane_lags"
  out
}

#' @rdname tiling_lags
#' @param object A result of `tiling_lags()`.
#' @return `summary()`: a list of class `summary.brivane_lags` with the number of `cells`,
#'   the `lags` and the quantiles of each pair's largest coefficient (`peak_tiling`) and of
#'   the lag at which it is reached (`peak_lag`).
#' @export
summary.brivane_lags <- function(object, ...) {
  v <- unclass(object)
  best <- apply(v, c(1L, 2L), function(p) if (all(is.na(p))) NA_real_ else max(p))
  peak <- peak_lags(object)
  probs <- c(0, 0.25, 0.5, 0.75, 1)
  q <- function(values) {
    values <- values[is.finite(values)]
    stats::setNames(if (length(values)) stats::quantile(values, probs, names = FALSE)
                    else rep(NA_real_, 5L), c("min", "q25", "median", "q75", "max"))
  }
  structure(list(cells = dim(object)[1:2], lags = attr(object, "lags"),
                 dt = attr(object, "dt"), peak_tiling = q(best), peak_lag = q(peak)),
            class = "summary.brivane_lags")
}

#' @rdname tiling_lags
#' @export
print.summary.brivane_lags <- function(x, ...) {
  cat(sprintf("Tiling coefficient (dt = %s) of %d x %d cells at %d lags from %s to %s s\n",
              format(x$dt), x$cells[1L], x$cells[2L], length(x$lags), format(min(x$lags)),
              format(max(x$lags))))
  print(rbind(`largest coefficient` = signif(x$peak_tiling, 4),
              `its lag (s)` = signif(x$peak_lag, 4)))
  invisible(x)
}

#' @rdname tiling_lags
#' @param row.names,optional Not used.
#' @return `as.data.frame()`: one row per pair of different cells and lag, `cell1`,
#'   `cell2`, `lag` (seconds) and `tiling`, in order of `cell1`, `cell2` and lag.
#' @export
as.data.frame.brivane_lags <- function(x, row.names = NULL, optional = FALSE, ...) {
  d <- dim(x)
  rows <- dimnames(x)[[1L]] %||% as.character(seq_len(d[1L]))
  cols <- dimnames(x)[[2L]] %||% as.character(seq_len(d[2L]))
  lags <- attr(x, "lags")
  out <- data.frame(cell1 = rep(rows, times = d[2L] * d[3L]),
                    cell2 = rep(rep(cols, each = d[1L]), times = d[3L]),
                    lag = rep(lags, each = d[1L] * d[2L]), tiling = as.vector(unclass(x)),
                    stringsAsFactors = FALSE)
  out <- out[out$cell1 != out$cell2, , drop = FALSE]
  out <- out[order(match(out$cell1, rows), match(out$cell2, cols), out$lag), , drop = FALSE]
  rownames(out) <- NULL
  out
}
