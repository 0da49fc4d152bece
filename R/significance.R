#' Significance of every pair's correlation against surrogates
#'
#' Tests, for every pair of cells (or the pairs asked for), whether the pair fires together
#' more than it would if the two trains were independent. The statistic of the pair, its
#' tiling coefficient ([tiling_matrix()]) or its correlation index
#' ([correlation_index()]), is compared with its values on `n_surrogates` [surrogates()] of the
#' recording, in which every train has been moved at random on its own.
#'
#' For each pair the result gives the observed value, the mean and standard deviation of
#' the surrogate values, the z-score (observed minus mean, over the standard deviation)
#' and the empirical p-value, (1 + b) / (1 + m), where b is the number of surrogate values
#' at least as large as the observed one and m the number of surrogate values: one-sided,
#' for pairs that fire together more than chance, and never 0. The p-values are adjusted
#' for the number of pairs tested by Benjamini and Hochberg's method
#' ([stats::p.adjust()]), which bounds the expected fraction of false discoveries among
#' the pairs declared significant.
#'
#' A pair whose observed value is not a number (`NaN`, as for a train without spikes, or a
#' tiling coefficient whose windows cover the whole recording) has `NA` for its z-score
#' and p-values and takes no part in the adjustment. A surrogate whose value is `NaN` for
#' a pair is left out of that pair's null distribution: its mean, standard deviation and
#' p-value are those of the other surrogates, whose number is the column `n_null`. A pair
#' left with no surrogate value has `NA` for all of them. A null standard deviation of 0
#' gives a z-score of `Inf`, `-Inf` or `NaN`, as the division does.
#'
#' A circular shift that happens to move one train of a pair to within `dt` of its own
#' place relative to the other brings back the observed alignment. Such surrogates belong
#' to the null, since independent trains can meet that way too; they are rare when the
#' recording is long compared with `dt` (about one in `duration / (2 dt)`).
#'
#' @section Parallel work and reproducibility:
#' The surrogates are drawn and their statistics computed in futures, so they run on the
#' workers of whatever [future::plan()] is set (sequentially by default); each task draws its surrogates and
#' computes the statistic of all the pairs tested with the package's all-pairs function.
#' Every surrogate has a random-number stream of its own derived from `seed`, so the same
#' `seed` gives identical results under every plan and number of workers, and the
#' surrogates are those of [surrogates()] with the same `seed`. Progress is reported
#' through \pkg{progressr}: wrap the call in [progressr::with_progress()] to see it.
#'
#' @param x A recording, or a list of spike trains (numeric vectors of spike times in
#'   seconds, each in ascending order), named after the cells.
#' @param statistic `"tiling"` for the tiling coefficient, `"correlation_index"` for the
#'   correlation index.
#' @param dt Half-width of the coincidence window, in seconds: a positive number.
#' @param n_surrogates The number of surrogates: a positive whole number. The smallest
#'   p-value possible is 1 / (n_surrogates + 1).
#' @param null The null model the surrogates are drawn from: `"shift"` (the default),
#'   `"jitter"` or `"shuffle"`. What each keeps of a train (its rate, its intervals, their
#'   serial order, its bursts) and where each is anti-conservative is the table of
#'   [surrogates()], section "What each null keeps": in short, `"shift"` keeps every
#'   train whole and tests plain independence (on trains that share network bursts,
#'   every pair is significant); `"jitter"` keeps the rate at scales longer than `width`
#'   and tests finer timing; `"shuffle"` keeps the intervals but not their order, finds
#'   too many pairs significant on bursty trains (6.4% at a nominal 5% in the
#'   benchmarks), and warns when
#'   a train is bursty. The null and the other settings are the attribute `settings` of
#'   the result, and its print shows them.
#' @param width For `null = "jitter"` (needed) and `"shift"` (optional), the width of the
#'   surrogates, in seconds; see [surrogates()].
#' @param selected The cells whose pairs are tested (by position, by name or as a logical
#'   vector over the cells), or the pairs themselves: a two-column matrix or data frame
#'   of cells, by name or by position, one row per pair; `NULL` (the default) for every
#'   pair of cells.
#' @param rec_time The recording's start and end, `c(start, end)`, in seconds: the extent
#'   the surrogates stay in and over which the statistic is computed. By default that of
#'   the recording.
#' @param seed A whole number that fixes the random numbers, or `NULL` to derive them from
#'   the session's.
#' @param within Groups of cells, such as the wells of a plate (see
#'   [correlation_index()]): only the pairs within a group are tested, and their
#'   statistic, observed and on every surrogate, is computed group by group, never over a
#'   pair of two groups. Pairs of `selected` that join two groups are an error. The
#'   p-values are adjusted over all the pairs tested.
#' @param ... Arguments under the names of earlier releases (`n` for `n_surrogates`,
#'   `method` for `null`, `pairs` for `selected`), which still work with a warning; any
#'   other argument is an error.
#' @return A data frame of class `brivane_significance`, one row per pair, with the
#'   columns `cell1` and `cell2` (the pair's cells, `cell1` first in the order of the
#'   recording), `observed`, `null_mean`, `null_sd`, `z`, `p`, `p_adjusted` and `n_null`
#'   (the number of surrogate values behind the null). [as.matrix()] turns one of its
#'   columns into a matrix over the cells.
#' @seealso [surrogates()], [tiling_lags()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' sig <- pair_significance(trains[1:8], dt = 0.005, n_surrogates = 99, seed = 1,
#'                          rec_time = c(0, 600))
#' sig
#' round(as.matrix(sig, "z")[1:4, 1:4], 1)
#'
#' # a few pairs only, and the correlation index
#' pair_significance(trains, "correlation_index", dt = 0.005, n_surrogates = 99, seed = 1,
#'                   selected = rbind(c("ch12", "ch13"), c("ch87", "ch57")),
#'                   rec_time = c(0, 600))
#' @export
pair_significance <- function(x, statistic = c("tiling", "correlation_index"), dt,
                              n_surrogates = 1000, ..., null = c("shift", "jitter", "shuffle"),
                              width = NULL, selected = NULL, rec_time = NULL, seed = NULL,
                              within = NULL) {
  old <- renamed_args(list(...), c(n = "n_surrogates", method = "null", pairs = "selected"),
                      "pair_significance()", positional = c("null", "selected", "seed"))
  for (name in intersect(names(old), c("null", "selected", "seed"))) {
    assign(name, old[[name]])
  }
  statistic <- match_choice(statistic, c("tiling", "correlation_index"), "statistic")
  null <- match_choice(null, c("shift", "jitter", "shuffle"), "null")
  layout <- train_layout(x, rec_time, arg = "x")
  dt <- check_positive(dt, "dt")
  n_surrogates <- check_count(n_surrogates, "n_surrogates")
  rec_time <- layout$rec_time
  draw <- surrogate_maker(null, width, rec_time)
  if (null == "shuffle") warn_bursty(layout)
  future_seed <- check_seed(seed)
  groups <- channel_groups(x, within, layout$n)
  tested <- tested_pairs(selected, layout)
  if (!is.null(groups)) tested <- pairs_within(tested, groups, selected)
  check_result_size(8 * as.double(length(tested$cell1)) * n_surrogates,
                    sprintf("The null values of %s pairs for %s surrogates (`n_surrogates`) would take",
                            format(length(tested$cell1), big.mark = ","),
                            format(n_surrogates, big.mark = ",")))
  cells <- sort(unique(c(tested$cell1, tested$cell2)))
  rows <- match(tested$cell1, cells)
  cols <- match(tested$cell2, cells)
  compute <- switch(statistic, tiling = tiling_matrix, correlation_index = correlation_index)
  value_of <- function(trains) {
    unclass(compute(trains, dt, rec_time, selected = cells,
                    within = groups[cells]))[cbind(rows, cols)]
  }

  observed <- if (length(cells)) value_of(layout$trains) else numeric()
  values <- if (length(observed)) {
    map_surrogates(n_surrogates, future_seed,
                   function(k) value_of(draw(layout$trains, rec_time)))
  }
  values <- matrix(as.double(unlist(values, use.names = FALSE)), nrow = length(observed),
                   ncol = n_surrogates)
  new_significance(layout, tested, observed, values,
                   list(statistic = statistic, dt = dt, n_surrogates = n_surrogates,
                        null = null, width = width, seed = seed, rec_time = rec_time))
}

# The pairs to test as cell positions, the one first in the recording in `cell1`: every
# pair for NULL, else the rows of `pairs`.
tested_pairs <- function(pairs, layout) {
  n <- layout$n
  if (is.null(pairs) || (is.atomic(pairs) && is.null(dim(pairs)))) {
    cells <- if (is.null(pairs)) seq_len(n) else sort(select_cells(pairs, layout))
    both <- which(upper.tri(matrix(TRUE, length(cells), length(cells))), arr.ind = TRUE)
    both <- both[order(both[, 1L], both[, 2L]), , drop = FALSE]
    return(list(cell1 = cells[unname(both[, 1L])], cell2 = cells[unname(both[, 2L])]))
  }
  if (is.data.frame(pairs)) pairs <- as.matrix(pairs)
  if (!is.matrix(pairs) || ncol(pairs) != 2L) {
    stop_input("`selected` must be cells, or a two-column matrix or data frame of cells, one row per pair, not %s.",
               if (is.matrix(pairs)) sprintf("a matrix of %d columns", ncol(pairs)) else describe(pairs))
  }
  values <- as.vector(pairs)
  if (!is.character(values) && !is.numeric(values)) {
    stop_input("`selected` must give cells by name or by position, not %s.", describe(values))
  }
  distinct <- unique(values)
  if (is.character(values) && !is.null(layout$names) && !all(distinct %in% layout$names)) {
    stop_input("`selected` names cells that are not in `x`: %s.",
               paste0("'", utils::head(setdiff(distinct, layout$names), 5L), "'", collapse = ", "))
  }
  cells <- select_cells(distinct, layout)[match(values, distinct)]
  cell1 <- pmin(cells[seq_len(nrow(pairs))], cells[nrow(pairs) + seq_len(nrow(pairs))])
  cell2 <- pmax(cells[seq_len(nrow(pairs))], cells[nrow(pairs) + seq_len(nrow(pairs))])
  if (any(cell1 == cell2)) {
    stop_input("`selected` pairs cell %d with itself (row %d).", cell1[cell1 == cell2][1L],
               which(cell1 == cell2)[1L])
  }
  twice <- duplicated(cbind(cell1, cell2))
  if (any(twice)) stop_input("`selected` holds the pair in row %d twice.", which(twice)[1L])
  list(cell1 = cell1, cell2 = cell2)
}

# The tested pairs within a group of `groups`: those of cells, or of every cell, that
# join two groups are left out; a pair given as such (`selected` a matrix) is an error.
pairs_within <- function(tested, groups, selected) {
  inside <- same_group(groups, tested$cell1, tested$cell2)
  given <- !is.null(selected) && (is.matrix(selected) || is.data.frame(selected))
  if (given && !all(inside)) {
    k <- which(!inside)[1L]
    stop_input("`selected` pairs cells of two groups of `within` (row %d: '%s' and '%s'), whose pair is not computed.",
               k, groups[tested$cell1[k]], groups[tested$cell2[k]])
  }
  list(cell1 = tested$cell1[inside], cell2 = tested$cell2[inside])
}

# The result table from the observed values and the matrix of surrogate values, one row per
# pair and one column per surrogate.
new_significance <- function(layout, tested, observed, null, settings) {
  valid <- !is.na(null)
  n_null <- rowSums(valid)
  # mean() and sd() row by row: a null of one repeated value has exactly that mean and a
  # spread of exactly 0.
  rows <- seq_along(observed)
  null_mean <- vapply(rows, function(k) mean(null[k, valid[k, ]]), numeric(1))
  null_sd <- vapply(rows, function(k) stats::sd(null[k, valid[k, ]]), numeric(1))
  null_mean[n_null < 1L] <- NA_real_
  at_least <- rowSums(valid & null >= observed, na.rm = TRUE)
  p <- (1 + at_least) / (1 + n_null)
  undefined <- is.na(observed) | n_null < 1L
  p[undefined] <- NA_real_
  z <- (observed - null_mean) / null_sd
  z[undefined] <- NA_real_
  p_adjusted <- rep(NA_real_, length(p))
  p_adjusted[!undefined] <- stats::p.adjust(p[!undefined], "BH")
  names <- layout$names
  if (is.null(names)) names <- as.character(seq_len(layout$n))
  result <- data.frame(cell1 = names[tested$cell1], cell2 = names[tested$cell2],
                       observed = observed, null_mean = null_mean, null_sd = null_sd, z = z,
                       p = p, p_adjusted = p_adjusted, n_null = as.integer(n_null),
                       stringsAsFactors = FALSE)
  structure(result, class = c("brivane_significance", "data.frame"), cells = names,
            settings = settings)
}

significance_columns <- c("cell1", "cell2", "observed", "null_mean", "null_sd", "z", "p",
                          "p_adjusted", "n_null")

# A subset of the rows keeps the class and what the table was computed with; a subset of
# the columns is a plain data frame.
#' @export
`[.brivane_significance` <- function(x, ...) {
  keep <- attributes(x)[c("cells", "settings")]
  out <- NextMethod()
  if (!is.data.frame(out) || !all(significance_columns %in% names(out))) {
    if (is.data.frame(out)) class(out) <- "data.frame"
    return(out)
  }
  attributes(out)[names(keep)] <- keep
  out
}

#' @rdname pair_significance
#' @param value The column shown as a matrix: `"p"` (the default), `"p_adjusted"`, `"z"`,
#'   `"observed"`, `"null_mean"` or `"null_sd"`.
#' @return `as.matrix()`: a symmetric matrix with one row and one column per cell of the
#'   recording, `NA` on the diagonal and for the pairs not tested.
#' @export
as.matrix.brivane_significance <- function(x, value = c("p", "p_adjusted", "z", "observed",
                                                        "null_mean", "null_sd"), ...) {
  value <- match.arg(value)
  cells <- attr(x, "cells")
  m <- matrix(NA_real_, length(cells), length(cells), dimnames = list(cells, cells))
  at <- cbind(match(x$cell1, cells), match(x$cell2, cells))
  m[at] <- x[[value]]
  m[at[, 2:1, drop = FALSE]] <- x[[value]]
  m
}

# What a significance table was computed with, under the names of the current arguments.
significance_settings <- function(x) {
  s <- attr(x, "settings")
  list(statistic = s$statistic, dt = s$dt, n_surrogates = s$n_surrogates %||% s$n,
       null = s$null %||% s$method, width = s$width, seed = s$seed, rec_time = s$rec_time)
}

#' Print, summarise, reshape and draw a significance table
#'
#' `format()` and `print()` tell what was tested against which null, with its settings
#' (`null`, `n_surrogates`, `width`), how many pairs stand out, and the pairs with the
#' smallest p-values. `summary()` gives the counts of significant pairs and the
#' distribution of the z-scores. `as.data.frame()` gives the table as a plain data frame.
#' `plot()` draws each pair's z-score against -log10 of its p-value, the pairs whose
#' adjusted p-value is below `alpha` highlighted.
#'
#' @param x,object A result of [pair_significance()].
#' @param n The number of pairs printed, those with the smallest p-values.
#' @param alpha The adjusted p-value below which a pair counts as significant.
#' @param main,xlab,ylab Title and axis labels.
#' @param col The colours of the other pairs and of the significant ones.
#' @param row.names,optional Not used.
#' @param ... `plot()`: graphical parameters (see [graphics::par()]); any other argument
#'   is an error. `print()`: `top`, the old name of `n`. Other methods: not used.
#' @return `format()`: lines of text. `print()`: `x`, invisibly. `summary()`: a list of
#'   class `summary.brivane_significance`. `as.data.frame()`: a data frame. `plot()`:
#'   invisibly, the rows of the pairs drawn as significant.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' sig <- pair_significance(trains[1:8], dt = 0.005, n_surrogates = 99, seed = 1,
#'                          rec_time = c(0, 600))
#' print(sig, n = 3)
#' summary(sig)
#' head(as.data.frame(sig))
#' plot(sig)
#' @name significance_methods
NULL

#' @rdname significance_methods
#' @export
format.brivane_significance <- function(x, n = 10L, ...) {
  s <- significance_settings(x)
  what <- c(tiling = "tiling coefficient", correlation_index = "correlation index")
  nulls <- c(shift = "circular-shift", jitter = "jitter", shuffle = "interval-shuffle")
  tested <- sum(!is.na(x$p))
  significant <- sum(x$p_adjusted < 0.05, na.rm = TRUE)
  lines <- c(
    sprintf("Significance of the %s (dt = %s) of %d pair%s against %d %s surrogate%s%s",
            what[[s$statistic]], format(s$dt), nrow(x), if (nrow(x) == 1L) "" else "s",
            s$n_surrogates, nulls[[s$null]], if (s$n_surrogates == 1L) "" else "s",
            if (is.null(s$width)) "" else sprintf(" (width %s)", format(s$width))),
    sprintf("null = \"%s\", n_surrogates = %d%s%s", s$null, s$n_surrogates,
            if (is.null(s$width)) "" else sprintf(", width = %s s", format(s$width)),
            if (is.null(s$seed)) "" else sprintf(", seed = %s", format(s$seed))),
    sprintf("p = (1 + surrogates at least the observed) / (1 + surrogates), one-sided; Benjamini-Hochberg over %d pair%s",
            tested, if (tested == 1L) "" else "s"),
    sprintf("%d pair%s with adjusted p < 0.05%s", significant,
            if (significant == 1L) "" else "s",
            if (tested < nrow(x)) sprintf("; %d not tested (NaN observed)", nrow(x) - tested)
            else ""))
  if (nrow(x)) {
    shown <- utils::head(order(x$p, -x$z, na.last = TRUE), n)
    table <- as.data.frame(x)[shown, , drop = FALSE]
    rownames(table) <- NULL
    lines <- c(lines, utils::capture.output(print(table, digits = 4)))
    if (nrow(x) > length(shown)) {
      lines <- c(lines, sprintf("... and %d more pairs", nrow(x) - length(shown)))
    }
  }
  lines
}

#' @rdname significance_methods
#' @export
print.brivane_significance <- function(x, n = 10L, ...) {
  old <- renamed_args(list(...), c(top = "n"), "print() for a significance table")
  n <- check_count(old$n %||% n, "n")
  cat(format(x, n = n), sep = "\n")
  invisible(x)
}

#' @rdname significance_methods
#' @export
summary.brivane_significance <- function(object, alpha = 0.05, ...) {
  z <- object$z[is.finite(object$z)]
  structure(list(settings = significance_settings(object), pairs = nrow(object),
                 tested = sum(!is.na(object$p)), alpha = alpha,
                 significant = sum(object$p_adjusted < alpha, na.rm = TRUE),
                 significant_unadjusted = sum(object$p < alpha, na.rm = TRUE),
                 z = if (length(z)) {
                   stats::setNames(stats::quantile(z, c(0, 0.25, 0.5, 0.75, 1), names = FALSE),
                                   c("min", "q25", "median", "q75", "max"))
                 }),
            class = "summary.brivane_significance")
}

#' @rdname significance_methods
#' @export
print.summary.brivane_significance <- function(x, ...) {
  s <- x$settings
  cat(sprintf("%d of %d pairs tested (%s, dt = %s, null = \"%s\", n_surrogates = %d): %d with adjusted p < %s, %d unadjusted\n",
              x$tested, x$pairs, s$statistic, format(s$dt), s$null, s$n_surrogates,
              x$significant, format(x$alpha), x$significant_unadjusted))
  if (length(x$z)) {
    cat("z-scores:\n")
    print(signif(x$z, 4))
  }
  invisible(x)
}

#' @rdname significance_methods
#' @export
as.data.frame.brivane_significance <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x
  attr(out, "cells") <- NULL
  attr(out, "settings") <- NULL
  class(out) <- "data.frame"
  out
}

#' @rdname significance_methods
#' @export
plot.brivane_significance <- function(x, alpha = 0.05, main = NULL, xlab = "z-score",
                                      ylab = "-log10 p", col = c("grey55", "firebrick"),
                                      ...) {
  dots <- graphical_args(list(...), "plot() for a significance table")
  s <- significance_settings(x)
  shown <- which(!is.na(x$p) & !is.na(x$z))
  z <- x$z[shown]
  z[z == Inf] <- max(c(z[is.finite(z)], 0)) + 1
  z[z == -Inf] <- min(c(z[is.finite(z)], 0)) - 1
  height <- -log10(x$p[shown])
  significant <- shown[x$p_adjusted[shown] < alpha]
  if (is.null(main)) {
    main <- sprintf("%d of %d pairs above chance (adjusted p < %s)", length(significant),
                    nrow(x), format(alpha))
  }
  colours <- ifelse(shown %in% significant, col[length(col)], col[1L])
  args <- utils::modifyList(list(x = z, y = height, pch = 19, cex = 0.7, col = colours,
                                 main = main, xlab = xlab, ylab = ylab,
                                 xlim = if (length(z)) range(c(z, 0)) else c(-1, 1),
                                 ylim = c(0, max(c(height, log10(s$n_surrogates + 1))))),
                            dots)
  do.call(graphics::plot, args)
  graphics::abline(v = 0, lty = 3, col = "grey40")
  graphics::abline(h = log10(s$n_surrogates + 1), lty = 2, col = "grey40")
  graphics::legend("topleft", bty = "n", cex = 0.8, pch = c(19, 19, NA), lty = c(NA, NA, 2),
                   col = c(col[length(col)], col[1L], "grey40"),
                   legend = c(sprintf("adjusted p < %s", format(alpha)), "other pairs",
                              sprintf("smallest p possible, %d surrogates", s$n_surrogates)))
  invisible(significant)
}

# The expected counts and pointwise band of a cross-correlation histogram under the null
# asked for, added to the histogram `h` of train1 against train2 as its element `null`.
histogram_null <- function(h, train1, train2, max_lag, nbins, signed, null,
                           width, n_surrogates, level, rec_time, seed) {
  null <- match_choice(null, c("none", "jitter", "independent"), "null")
  # Every argument is checked, whether or not the null asked for uses it.
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    stop_input("`level` must be a number between 0 and 1, not %s.", shown(level))
  }
  n_surrogates <- check_count(n_surrogates, "n_surrogates")
  if (!is.null(width)) width <- check_positive(width, "width")
  if (!is.null(seed)) check_seed(seed)
  if (null != "jitter" && !is.null(width)) {
    stop_input("`width` is for the jitter null only: leave it NULL for null = \"%s\".", null)
  }
  if (null == "none") return(h)
  layout <- pair_layout(train1, train2, rec_time)
  if (null == "independent") {
    # Independent trains of constant rates meet at every lag equally often: n1 n2 / duration
    # pairs per unit of lag, twice that per unit of absolute lag.
    rate <- prod(as.double(layout$counts)) / diff(layout$rec_time)
    expected <- rate * diff(h$breaks) * if (signed) 1 else 2
    lower <- stats::qpois((1 - level) / 2, expected)
    upper <- stats::qpois((1 + level) / 2, expected)
    about <- "independent firing at constant rates"
  } else {
    if (is.null(width)) {
      stop_input("`width` must be given for the jitter null: the largest distance a spike moves.")
    }
    pairs <- surrogates(layout$trains, n_surrogates, null = "jitter", width = width,
                        rec_time = layout$rec_time, seed = seed)
    counts <- vapply(pairs, function(s) {
      cross_correlation(s[[1L]], s[[2L]], max_lag, nbins, signed)$counts
    }, numeric(nbins))
    counts <- matrix(counts, nrow = nbins)
    expected <- rowMeans(counts)
    band <- apply(counts, 1L, stats::quantile, probs = c((1 - level) / 2, (1 + level) / 2),
                  names = FALSE, type = 7)
    lower <- band[1L, ]
    upper <- band[2L, ]
    about <- sprintf("jitter of up to %s s, %d surrogates", format(width), n_surrogates)
  }
  h$null <- list(method = null, expected = expected, lower = lower, upper = upper,
                 level = level, about = about)
  h
}
