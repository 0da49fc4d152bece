#' Analyse many recordings
#'
#' Runs [analyse_recording()] on every recording and gathers their summaries into tables:
#' one row per recording, and long tables of every channel and every pair of channels with
#' the recording's path as their key. The recordings are analysed as futures under the
#' plan the user has set with [future::plan()]:
#' one after another by default, on the cores of the machine with
#' `plan(multisession)`, on other machines with `plan(cluster, workers = ...)`, or as jobs
#' of a cluster's scheduler with future.batchtools (see the package's README). Each worker
#' reads its own file and sends back only the tables, not the pair matrices or the spikes,
#' unless `keep = TRUE`. The tables do not depend on the plan or on the number of
#' workers.
#'
#' A recording that cannot be analysed (a file that is missing, unreadable, empty or
#' malformed) gives its row with the error message in `error`; the others are analysed
#' as usual. Should a worker die (killed by a scheduler for its memory, say), the
#' recordings are analysed once more, each in a future of its own, so that only the one
#' that killed its worker is lost. Warnings are kept in the column `warnings`.
#'
#' Progress is reported through progressr: wrap the call in
#' [progressr::with_progress()], or set `progressr::handlers(global = TRUE)`, to see it.
#'
#' @param paths The recordings' file names; a folder stands for every recording in it
#'   (the files whose names [analyse_recording()] reads).
#' @param ... Arguments of [analyse_recording()] (`dt`, `binwidth`, `min_rate`,
#'   `max_lag`, ...), the same for every recording.
#' @param pair_table `TRUE` to return the table of every pair of channels, `FALSE` to
#'   leave it out (it holds n(n - 1)/2 rows for a recording of n channels). (`pairs` in
#'   earlier releases, which still works with a warning.)
#' @param keep `TRUE` to keep every recording's whole analysis (matrices and spikes
#'   included) in the result, as `analyses`.
#' @param report A folder in which to write a report of every recording and an index page
#'   over them (see [write_report()]), or `NULL` for none. Each worker writes the report of
#'   the recording it analysed, so the folder must be one the workers can write to. It
#'   may be the folder of the recordings: a report never replaces a file it did not write,
#'   and is refused, before any recording is analysed, where it would.
#' @param pdf With `report`, `TRUE` to write every figure as a PDF file too.
#' @return An object of class `brivane_batch`: a list with the tables `recordings`,
#'   `channels` and `pairs`, the `settings`, the seconds each recording took (`elapsed`),
#'   the `reports` written and, with `keep = TRUE`, the `analyses`. `as.data.frame()`
#'   gives one of the tables: `what = "recordings"` (the default), one row per recording
#'   with the columns `path`, `error` (`NA` where the analysis worked), `warnings`, and
#'   the figures of [summary()][summary.brivane_analysis()] (`n_channels`, `n_active`,
#'   `n_spikes`, `duration`, `mean_rate`, `tiling_mean` and `tiling_p90` over the pairs of
#'   active channels, ...); `"channels"` and `"pairs"`, the long tables, whose first
#'   column is `path`.
#' @seealso [analyse_recording()], [write_report()].
#' @examples
#' folder <- file.path(tempdir(), "recordings")
#' dir.create(folder, showWarnings = FALSE)
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' write_spikes(lapply(trains[1:10], function(t) t[t < 60]), file.path(folder, "a.csv"))
#' write_spikes(lapply(trains[11:20], function(t) t[t < 60]), file.path(folder, "b.csv.gz"))
#' writeLines(c("channel,time", "ch1,0.5", "ch1,soon"), file.path(folder, "broken.csv"))
#'
#' # future::plan(future::multisession) would analyse them in parallel
#' batch <- analyse_recordings(folder)
#' batch
#' as.data.frame(batch)[, c("path", "error", "n_channels", "tiling_mean")]
#' head(as.data.frame(batch, what = "channels"))
#' @export
analyse_recordings <- function(paths, ..., pair_table = TRUE, keep = FALSE, report = NULL,
                               pdf = FALSE) {
  dots <- list(...)
  if ("pairs" %in% names(dots)) {
    old <- renamed_args(dots["pairs"], c(pairs = "pair_table"), "analyse_recordings()")
    pair_table <- old$pair_table
    dots$pairs <- NULL
  }
  paths <- recording_paths(paths)
  settings <- batch_settings(dots)
  pair_table <- check_flag(pair_table, "pair_table")
  keep <- check_flag(keep, "keep")
  pdf <- check_flag(pdf, "pdf")
  targets <- rep(NA_character_, length(paths))
  if (!is.null(report)) {
    report <- report_folder(report, "report")
    targets <- batch_report_targets(report, paths,
                                    c("recordings", "channels", if (pair_table) "pairs"))
  }
  results <- batch_apply(seq_along(paths), "batch_task", paths = paths, settings = settings,
                         pairs = pair_table, keep = keep, targets = targets, pdf = pdf,
                         messages = basename(paths))
  batch <- new_batch(paths, results, settings, targets)
  if (!is.null(report)) write_report(batch, report, pdf = pdf)
  batch
}

# The recordings that `paths` names: each file as given, each folder by the recordings in
# it, in alphabetical order, less what a report wrote there (report_made()).
recording_paths <- function(paths) {
  if (!is.character(paths) || !length(paths) || anyNA(paths)) {
    stop_input("`paths` must name recordings or folders of recordings, not %s.",
               describe(paths))
  }
  expanded <- lapply(paths, function(path) {
    if (!dir.exists(path) || identical(recording_kind(path), "phy")) return(path)
    inside <- sort(list.files(sub("(.)/+$", "\\1", path), full.names = TRUE))
    inside <- inside[!report_made(inside)]
    inside <- inside[!is.na(vapply(inside, recording_kind, character(1)))]
    if (!length(inside)) stop_input("The folder '%s' holds no recording.", path)
    inside
  })
  unlist(expanded, use.names = FALSE)
}

# The arguments of analyse_recording() that every recording of a batch gets, checked here
# once so that a wrong one stops the batch before it starts rather than failing each
# recording.
batch_settings <- function(settings) {
  allowed <- setdiff(names(formals(analyse_recording)), c("x", "name", "rec_time", "..."))
  given <- names(settings)
  if (length(settings) && (is.null(given) || !all(nzchar(given)))) {
    stop_input("The arguments for analyse_recording() must be named.")
  }
  # Arguments of earlier releases: warned about here, once for the batch.
  old <- analysis_dots(settings[setdiff(given, allowed)],
                       settings$burst_method %||% "max_interval", "analyse_recordings()")
  settings <- settings[intersect(given, allowed)]
  if (!is.null(old$burst_params)) {
    settings$burst_params <- c(settings$burst_params %||% list(), old$burst_params)
  }
  for (name in intersect(names(old), c("n_surrogates", "burst_method"))) {
    settings[[name]] <- old[[name]]
  }
  defaults <- lapply(formals(analyse_recording)[allowed], eval, envir = baseenv())
  defaults[names(settings)] <- settings
  settings <- defaults
  settings$dt <- check_positive(settings$dt, "dt")
  settings$binwidth <- check_positive(settings$binwidth, "binwidth")
  settings$min_rate <- check_rate(settings$min_rate, "min_rate")
  settings$max_lag <- check_positive(settings$max_lag, "max_lag")
  settings$n_surrogates <- check_n_surrogates(settings$n_surrogates)
  settings$positions <- check_positions(settings$positions)
  settings$burst_method <- check_method(settings$burst_method)
  settings$burst_params <- burst_params(settings$burst_method,
                                        method_params(settings$burst_params, list(),
                                                      "analyse_recordings()"))
  if (!is.list(settings$read)) {
    stop_input("`read` must be a named list of the readers' options, not %s.",
               describe(settings$read))
  }
  settings
}

# One recording of a batch, run on a worker: its analysis, its report when asked for, and
# the tables the batch keeps. An error becomes the recording's message; warnings are kept.
batch_task <- function(i, paths, settings, pairs, keep, targets, pdf) {
  path <- paths[[i]]
  started <- proc.time()[["elapsed"]]
  warnings <- character()
  keep_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  result <- list(error = NA_character_)
  analysis <- tryCatch(withCallingHandlers(
    do.call(analyse_recording, c(list(path), settings)), warning = keep_warning),
    error = function(e) {
      result$error <<- conditionMessage(e)
      NULL
    })
  if (!is.null(analysis)) {
    result$row <- analysis_row(analysis)
    result$channels <- analysis$channels
    if (pairs) result$pairs <- analysis$pairs
    if (keep) result$analysis <- analysis
    if (!is.na(targets[[i]])) {
      tryCatch(withCallingHandlers(write_report(analysis, targets[[i]], pdf = pdf),
                                   warning = keep_warning),
               error = function(e) {
                 result$error <<- sprintf("The report could not be written: %s",
                                          conditionMessage(e))
               })
    }
  }
  result$warnings <- warnings
  result$elapsed <- proc.time()[["elapsed"]] - started
  result
}

# Maps `fun` (a function, or the name of one of the package's) over `x` (see future_map()),
# each element with a random-number stream of its own drawn from the session's, so that
# results do not depend on the plan, and one progress step per element with `messages`.
# When a worker dies, the elements it took run again, each in a future of its own with the
# same stream; the one whose future fails again gives `list(error = message)`.
batch_apply <- function(x, fun, ..., messages = NULL) {
  future_map(x, fun, ..., seed = "draw", messages = messages, lost = function(message) {
    list(error = sprintf("The worker failed: %s", message))
  })
}

# The columns of the recordings' table, with the type of each, for the rows of recordings
# that failed.
batch_columns <- list(
  name = NA_character_, n_channels = NA_integer_, n_active = NA_integer_,
  n_spikes = NA_real_, start = NA_real_, end = NA_real_, duration = NA_real_,
  mean_rate = NA_real_, mean_active_rate = NA_real_, n_active_pairs = NA_integer_,
  tiling_mean = NA_real_, tiling_p90 = NA_real_, correlation_index_mean = NA_real_,
  peak_active = NA_integer_, n_significant = NA_integer_, n_bursts = NA_integer_, burst_rate = NA_real_,
  share_in_bursts = NA_real_, n_network_bursts = NA_integer_, network_burst_rate = NA_real_,
  network_burst_duration = NA_real_, dt = NA_real_, binwidth = NA_real_
)

new_batch <- function(paths, results, settings, targets) {
  rows <- lapply(seq_along(paths), function(i) {
    r <- results[[i]]
    row <- if (is.null(r$row)) batch_columns else r$row[names(batch_columns)]
    if (is.null(r$row)) row$name <- basename(paths[[i]])
    warnings <- if (length(r$warnings)) paste(r$warnings, collapse = "\n") else NA_character_
    data.frame(path = paths[[i]], error = r$error %||% NA_character_,
               warnings = warnings, row, stringsAsFactors = FALSE)
  })
  keyed <- function(what) {
    tables <- lapply(seq_along(paths), function(i) {
      t <- results[[i]][[what]]
      if (is.null(t)) return(NULL)
      cbind(data.frame(path = rep(paths[[i]], nrow(t)), stringsAsFactors = FALSE), t)
    })
    tables <- tables[!vapply(tables, is.null, logical(1))]
    if (!length(tables)) return(NULL)
    out <- do.call(rbind, tables)
    rownames(out) <- NULL
    out
  }
  recordings <- do.call(rbind, rows)
  rownames(recordings) <- NULL
  analyses <- lapply(results, `[[`, "analysis")
  written <- !is.na(targets) & vapply(results, function(r) !is.null(r$row), logical(1))
  structure(list(
    recordings = recordings, channels = keyed("channels"), pairs = keyed("pairs"),
    settings = settings,
    elapsed = vapply(results, function(r) r$elapsed %||% NA_real_, numeric(1)),
    reports = ifelse(written, targets, NA_character_),
    analyses = if (any(!vapply(analyses, is.null, logical(1)))) analyses
  ), class = "brivane_batch")
}

#' @rdname analyse_recordings
#' @param x A batch, from `analyse_recordings()`.
#' @param row.names,optional Not used.
#' @param what The table: `"recordings"`, `"channels"` or `"pairs"`.
#' @export
as.data.frame.brivane_batch <- function(x, row.names = NULL, optional = FALSE,
                                        what = c("recordings", "channels", "pairs"), ...) {
  what <- match.arg(what)
  x[[what]]
}

#' @rdname analyse_recordings
#' @export
format.brivane_batch <- function(x, ...) {
  r <- x$recordings
  failed <- !is.na(r$error)
  shown <- data.frame(
    recording = r$name, channels = r$n_channels, active = r$n_active,
    `dur (s)` = round(r$duration, 1), `rate (Hz)` = round(r$mean_rate, 2),
    `STTC mean` = round(r$tiling_mean, 3), `STTC p90` = round(r$tiling_p90, 3),
    `NB/min` = round(r$network_burst_rate, 2),
    check.names = FALSE, stringsAsFactors = FALSE)
  c(sprintf("%d recording%s: %d analysed, %d failed (dt = %s, bins of %s)", nrow(r),
            if (nrow(r) == 1L) "" else "s", sum(!failed), sum(failed),
            format_ms(x$settings$dt), format_ms(x$settings$binwidth)),
    utils::capture.output(print(shown, row.names = FALSE)),
    "STTC: tiling coefficient over the pairs of active channels; NB: network bursts.",
    if (any(failed)) c("Failed:", sprintf("  %s: %s", r$name[failed], r$error[failed])))
}

#' @rdname analyse_recordings
#' @export
print.brivane_batch <- function(x, ...) {
  cat(format(x), sep = "\n")
  invisible(x)
}

#' @rdname analyse_recordings
#' @param object A batch, from `analyse_recordings()`.
#' @return `summary()`: a list of class `summary.brivane_batch` with the number of
#'   `recordings`, those `analysed` and `failed`, the `channels` and `spikes` of the
#'   analysed ones, and the quantiles over them of a few of their figures (`table`).
#' @export
summary.brivane_batch <- function(object, ...) {
  r <- object$recordings
  ok <- r[is.na(r$error), , drop = FALSE]
  columns <- c(duration = "duration (s)", mean_rate = "mean firing rate (Hz)",
               tiling_mean = "mean tiling coefficient", network_burst_rate = "network bursts per minute")
  spread <- function(v) {
    v <- v[is.finite(v)]
    if (!length(v)) return(rep(NA_real_, 4L))
    c(min(v), stats::median(v), mean(v), max(v))
  }
  table <- data.frame(measure = unname(columns),
                      do.call(rbind, lapply(names(columns), function(k) spread(ok[[k]]))),
                      stringsAsFactors = FALSE)
  names(table)[-1L] <- c("min", "median", "mean", "max")
  structure(list(recordings = nrow(r), analysed = nrow(ok), failed = nrow(r) - nrow(ok),
                 channels = sum(ok$n_channels), spikes = sum(ok$n_spikes), table = table,
                 settings = object$settings),
            class = "summary.brivane_batch")
}

#' @rdname analyse_recordings
#' @export
print.summary.brivane_batch <- function(x, ...) {
  cat(sprintf("%d recording%s (%d analysed, %d failed): %s channels, %s spikes\n",
              x$recordings, if (x$recordings == 1L) "" else "s", x$analysed, x$failed,
              format(x$channels, big.mark = ","),
              format(x$spikes, big.mark = ",", scientific = FALSE)))
  table <- x$table
  table[-1L] <- lapply(table[-1L], signif, digits = 3)
  print(table, row.names = FALSE)
  invisible(x)
}
