# The printed form of an analysis: its summary and the strongest pairs.

#' @export
print.summary.brivane_analysis <- function(x, ...) {
  cat(sprintf("Recording %s: %d channels (%d active), %s spikes, %.1f s\n", x$name,
              x$n_channels, x$n_active, format(x$n_spikes, big.mark = ","), x$duration))
  cat(sprintf("Mean firing rate %.2f Hz; tiling coefficient (dt = %s) over %s active pairs: mean %s, 90th percentile %s\n",
              x$mean_rate, format_ms(x$dt), format(x$n_active_pairs, big.mark = ","),
              format_value(x$tiling_mean), format_value(x$tiling_p90)))
  invisible(x)
}

#' @rdname analyse_recording
#' @param n How many of the most strongly coupled pairs to show (`top` in earlier
#'   releases, which still works with a warning).
#' @export
print.brivane_analysis <- function(x, n = 5L, ...) {
  old <- renamed_args(list(...), c(top = "n"), "print() for an analysis")
  cat(format(x, n = old$n %||% n), sep = "\n")
  invisible(x)
}

#' @rdname analyse_recording
#' @export
format.brivane_analysis <- function(x, n = 5L, ...) {
  renamed_args(list(...), character(), "format() for an analysis")
  utils::capture.output(show_analysis(x, check_count(n, "n")))
}

# The printed form of an analysis, its `top` strongest pairs of each statistic shown.
show_analysis <- function(x, top) {
  ch <- x$channels
  n_channels <- nrow(ch)
  row <- analysis_row(x)
  cat(sprintf("Recording: %s\n", x$name))
  cat(sprintf("%d channels (%d active, at least %s Hz), %s spikes, %.1f s (%.2f to %.2f s)\n",
              n_channels, row$n_active, format(x$settings$min_rate), format(row$n_spikes, big.mark = ","),
              row$duration, row$start, row$end))
  cat(sprintf("Mean firing rate: %.2f Hz per channel (from %.2f Hz in %s to %.2f Hz in %s)\n",
              row$mean_rate, min(ch$rate), ch$channel[which.min(ch$rate)], max(ch$rate),
              ch$channel[which.max(ch$rate)]))
  cat(sprintf("Tiling coefficient over %s pairs of active channels: mean %s, 90th percentile %s\n",
              format(row$n_active_pairs, big.mark = ","), format_value(row$tiling_mean),
              format_value(row$tiling_p90)))
  show_pairs <- function(column, what) {
    best <- strongest_pairs(x$pairs, column, top)
    cat(sprintf("\nMost strongly correlated pairs by %s (dt = %s):\n", what,
                format_ms(x$settings$dt)))
    for (i in seq_len(nrow(best))) {
      cat(sprintf("  %-8s %-8s %8.3f\n", best$cell1[i], best$cell2[i], best[[column]][i]))
    }
  }
  show_pairs("tiling", "tiling coefficient")
  if (!is.null(x$pairs$p_adjusted)) {
    cat(sprintf("Pairs of active channels above chance (%s circular shifts, adjusted p < 0.05): %d of %s\n",
                format(x$settings$n_surrogates, big.mark = ","), row$n_significant,
                format(sum(!is.na(x$pairs$p)), big.mark = ",")))
  }
  show_pairs("correlation_index", "correlation index")
  if (!is.null(x$distance)) {
    d <- x$distance
    shown <- unique(round(seq(1, nrow(d), length.out = min(5L, nrow(d)))))
    cat("\nTiling coefficient against distance (mean over active pairs):\n")
    cat(sprintf("  %6.0f um  %6.3f  (%d pairs)\n", d$distance[shown], d$mean_tiling[shown],
                d$n_pairs[shown]), sep = "")
  }
  cat(sprintf("\nActive channels per %s bin: at most %d of %d\n",
              format_ms(x$settings$binwidth), row$peak_active, n_channels))
  if (!is.null(x$bursts)) {
    if (row$n_bursts && !is.na(row$burst_rate)) {
      cat(sprintf("Bursts: %s in %d channels, %.2f per minute per active channel, %.0f%% of their spikes in bursts\n",
                  format(row$n_bursts, big.mark = ","), sum(ch$n_bursts > 0), row$burst_rate,
                  100 * row$share_in_bursts))
    } else {
      cat(sprintf("Bursts: %s\n", if (row$n_bursts) {
        sprintf("%s, none in an active channel", format(row$n_bursts, big.mark = ","))
      } else "none"))
    }
  }
  nb <- x$network_bursts
  if (!is.null(nb)) {
    cat(sprintf("Network bursts (bins of %s with at least %s of %d channels active): %d\n",
                format_ms(x$settings$binwidth), threshold_text(nb), n_channels, nrow(nb)))
    if (nrow(nb)) {
      cat("Strongest:\n")
      strongest <- utils::head(order(nb$peak_fraction, decreasing = TRUE), top)
      within <- attr(nb, "within")
      of <- if (is.null(within)) rep(n_channels, nrow(nb)) else
        as.vector(table(attr(nb, "groups"))[nb[[within]]])
      cat(sprintf("  %8.1f to %8.1f s  %3.0f of %d channels active%s\n", nb$start[strongest],
                  nb$end[strongest], nb$peak_fraction[strongest] * of[strongest], of[strongest],
                  if (is.null(within)) "" else paste(" in", within, nb[[within]][strongest])),
          sep = "")
    }
  }
  invisible(x)
}

# The `top` pairs with the largest finite `column`, largest first.
strongest_pairs <- function(pairs, column, top) {
  finite <- which(is.finite(pairs[[column]]))
  best <- finite[order(pairs[[column]][finite], decreasing = TRUE)]
  pairs[utils::head(best, top), , drop = FALSE]
}

format_ms <- function(seconds) sprintf("%s ms", format(seconds * 1000, digits = 6))

format_value <- function(x, digits = 3L) {
  if (is.na(x)) "NA" else formatC(x, format = "f", digits = digits)
}
