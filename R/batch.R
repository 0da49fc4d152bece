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
#' @section A sample sheet:
#' A sample sheet says what each recording is: a data frame, or a CSV file, with one row
#' per recording, its file in the column `path` and any further columns (condition, day in
#' vitro, culture, plate, well, ...). Every table of the batch carries those columns, so
#' that [compare_groups()] can compare them. The paths of a CSV sheet are taken relative
#' to the sheet's folder, those of a data frame relative to the working directory. A CSV
#' file is a sheet when its header line names a column `path`.
#'
#' A row, or a name in `paths`, that names a folder stands for every recording in it and
#' in its subfolders (spike files, NWB files, phy folders), each with that row's columns.
#' Subfolders holding a report (a `.brivane-report` file) and hidden files are left out.
#' Files that are not recordings by their name, and text files whose first line is not
#' that of a table of spikes (notes, say), are skipped with a message; a file named on its
#' own is always analysed, and one that cannot be read gives its row's error.
#'
#' Each recording is named by its path: as the sheet gives it, or within the folder it was
#' found in (`day1/a.csv`), or, for a file named on its own, by its file name; where two
#' would share a name, with as many of their folders as tell them apart. The name labels
#' the recording in printed output, figures and reports.
#'
#' @section Wells:
#' With `within = "well"` (an argument of [analyse_recording()], naming a column of each
#' recording's channel table), each well of a multiwell plate is an experimental unit: the
#' table of recordings has one row per recording and well, with the well in a column of
#' that name, and the pairs are formed within wells only (see [analyse_recording()]).
#'
#' @param paths A sample sheet (see above): a data frame, or the name of a CSV file, with
#'   a column `path`; or the recordings' file names, a folder standing for every recording
#'   in it and its subfolders.
#' @param ... Arguments of [analyse_recording()] (`dt`, `binwidth`, `min_rate`,
#'   `max_lag`, `within`, ...), the same for every recording.
#' @param pattern A regular expression over file names: only the files (and phy folders)
#'   in the folders scanned whose names it matches are looked at, such as
#'   `"^rec.*\\.csv$"`. By default every file, of which those the package reads are the
#'   recordings.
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
#'   (with `within`, per recording and well) with the columns `path` (the file read), the
#'   sheet's columns, `error` (`NA` where the analysis worked), `warnings`, `name`, the
#'   well (with `within`) and the figures of [summary()][summary.brivane_analysis()]
#'   (`n_channels`, `n_active`, `n_spikes`, `duration`, `mean_rate`, `tiling_mean` and
#'   `tiling_p90` over the pairs of active channels, ...); `"channels"` and `"pairs"`,
#'   the long tables, whose first column is `path`, then the sheet's columns.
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
#'
#' # a sample sheet: what each recording is
#' sheet <- data.frame(path = file.path(folder, c("a.csv", "b.csv.gz")),
#'                     condition = c("control", "drug"), day = 14)
#' as.data.frame(analyse_recordings(sheet))[, c("name", "condition", "day", "n_channels")]
#' as.data.frame(batch)[, c("path", "error", "n_channels", "tiling_mean")]
#' head(as.data.frame(batch, what = "channels"))
#' @export
analyse_recordings <- function(paths, ..., pattern = NULL, pair_table = TRUE, keep = FALSE,
                               report = NULL, pdf = FALSE) {
  dots <- list(...)
  if ("pairs" %in% names(dots)) {
    old <- renamed_args(dots["pairs"], c(pairs = "pair_table"), "analyse_recordings()")
    pair_table <- old$pair_table
    dots$pairs <- NULL
  }
  settings <- batch_settings(dots)
  sheet <- batch_sheet(paths, pattern, settings)
  paths <- sheet$path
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
                         names = sheet$name, messages = sheet$name)
  batch <- new_batch(sheet, results, settings, targets)
  if (!is.null(report)) write_report(batch, report, pdf = pdf)
  batch
}

# The recordings of a batch as a sample sheet: a data frame of one row per recording, with
# the file to read (`path`), the recording's name (`name`, unique in the batch) and the
# columns of the sheet given, if any. `paths` is a sheet (a data frame, or a CSV file, with
# a column `path`) or file and folder names; a folder stands for the recordings found in
# it and its subfolders (recording_paths()), each with the columns of its row.
batch_sheet <- function(paths, pattern, settings) {
  pattern <- check_pattern(pattern)
  base <- NULL
  if (is_sheet_file(paths)) {
    base <- dirname(paths)
    paths <- read_sheet(paths)
  }
  given <- is.data.frame(paths)
  sheet <- if (given) paths else data.frame(path = check_paths(paths), stringsAsFactors = FALSE)
  sheet <- check_sheet(sheet, settings$within)
  written <- sheet$path
  located <- if (is.null(base)) written else ifelse(is_absolute(written), written,
                                                    file.path(base, written))
  rows <- lapply(seq_along(located), function(i) {
    found <- recording_paths(located[[i]], pattern, settings$read)
    skipped <- attr(found, "skipped")
    if (length(skipped)) {
      message(sprintf("Skipped %d file%s in '%s' that %s: %s%s", length(skipped),
                      if (length(skipped) == 1L) "" else "s", located[[i]],
                      if (length(skipped) == 1L) "is not a recording" else "are not recordings",
                      paste(utils::head(skipped, 10L), collapse = ", "),
                      if (length(skipped) > 10L) ", ..." else ""))
    }
    inside <- attr(found, "inside")
    label <- if (is.null(inside)) {
      if (given) written[[i]] else basename(written[[i]])
    } else if (given) {
      file.path(sub("(.)/+$", "\\1", written[[i]]), inside)
    } else {
      inside
    }
    list(row = rep(i, length(found)), path = as.vector(found), name = label)
  })
  row <- unlist(lapply(rows, `[[`, "row"))
  out <- data.frame(path = unlist(lapply(rows, `[[`, "path"))[seq_along(row)],
                    name = unlist(lapply(rows, `[[`, "name"))[seq_along(row)],
                    stringsAsFactors = FALSE)
  twice <- duplicated(normalizePath(out$path, mustWork = FALSE))
  if (any(twice)) {
    stop_input("The batch names the recording '%s' twice.", out$path[which(twice)[1L]])
  }
  out$name <- distinct_names(out$name, out$path)
  design <- sheet[row, setdiff(names(sheet), "path"), drop = FALSE]
  rownames(design) <- NULL
  cbind(out, design)
}

# `pattern`: NULL, or one regular expression over file names.
check_pattern <- function(pattern) {
  if (is.null(pattern)) return(NULL)
  if (!is.character(pattern) || length(pattern) != 1L || is.na(pattern) || !nzchar(pattern)) {
    stop_input("`pattern` must be one regular expression over file names, not %s.",
               shown(pattern))
  }
  tryCatch(grepl(pattern, "a.csv"), error = function(e) {
    stop_input("`pattern` is not a regular expression R reads: %s", conditionMessage(e))
  })
  pattern
}

check_paths <- function(paths) {
  if (!is.character(paths) || !length(paths) || anyNA(paths) || !all(nzchar(paths))) {
    stop_input("`paths` must name recordings or folders of recordings, or be a sample sheet (a data frame or CSV file with a column `path`), not %s.",
               describe(paths))
  }
  paths
}

# The columns of the batch's tables, which a sheet's columns cannot be named.
batch_reserved <- c("path", "name", "error", "warnings", "channel", "cell1", "cell2", "x", "y",
                    "n_spikes", "rate", "active", "n_bursts", "bursts_per_min",
                    "share_in_bursts", "tiling", "correlation_index", "distance", "null_mean",
                    "z", "p", "p_adjusted")

# A sample sheet checked: its column `path` names one recording (or folder) a row, as
# text; its other columns are named apart from the batch's own and from `within`.
check_sheet <- function(sheet, within) {
  if (!"path" %in% names(sheet)) {
    stop_input("A sample sheet needs a column `path` naming each recording; its columns are %s.",
               paste0("`", names(sheet), "`", collapse = ", "))
  }
  if (!nrow(sheet)) stop_input("The sample sheet has no rows.")
  if (anyDuplicated(names(sheet))) {
    stop_input("The sample sheet has two columns named '%s'.", names(sheet)[anyDuplicated(names(sheet))])
  }
  path <- sheet$path
  if (is.factor(path)) path <- as.character(path)
  if (!is.character(path) || anyNA(path) || !all(nzchar(path))) {
    k <- if (is.character(path)) which(is.na(path) | !nzchar(path))[1L] else 1L
    stop_input("The sample sheet's `path` must name a recording on every row: row %d names none.", k)
  }
  sheet$path <- path
  clash <- intersect(setdiff(names(sheet), "path"), c(setdiff(batch_reserved, "path"),
                                                      names(batch_columns), within))
  if (length(clash)) {
    stop_input("The sample sheet's column `%s` has the name of a column of the batch's tables%s: rename it.",
               clash[1L], if (identical(clash[1L], within)) " (`within`)" else "")
  }
  for (column in names(sheet)) if (is.factor(sheet[[column]])) sheet[[column]] <- as.character(sheet[[column]])
  sheet
}

# Whether `x` names a CSV file of a sample sheet: one whose header line names a column
# `path` (spike files name `channel` and `time`).
is_sheet_file <- function(x) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !grepl("\\.csv$", x, ignore.case = TRUE) ||
      !file.exists(x) || dir.exists(x)) {
    return(FALSE)
  }
  lines <- tryCatch(readLines(x, n = 50L, warn = FALSE), error = function(e) character())
  lines <- lines[!grepl("^#", lines) & grepl("[^[:space:]]", lines)]
  length(lines) > 0L && "path" %in% split_fields(lines[1L], ",")
}

read_sheet <- function(file) {
  tryCatch(utils::read.csv(file, stringsAsFactors = FALSE, check.names = FALSE,
                           strip.white = TRUE, comment.char = "#", na.strings = c("", "NA")),
           error = function(e) {
             stop_input("The sample sheet '%s' could not be read: %s", file, conditionMessage(e))
           })
}

is_absolute <- function(path) grepl("^(/|~|[A-Za-z]:[/\\\\]|\\\\\\\\)", path)

# Names that tell the recordings apart: each as given, or, where two are the same, with as
# many of their folders before it as it takes.
distinct_names <- function(names, paths) {
  same <- function(v) duplicated(v) | duplicated(v, fromLast = TRUE)
  clash <- same(names)
  if (!any(clash)) return(names)
  parts <- strsplit(normalizePath(paths, mustWork = FALSE), "/", fixed = TRUE)
  depth <- lengths(strsplit(names, "/", fixed = TRUE))
  repeat {
    clash <- same(names)
    longer <- clash & depth < lengths(parts)
    if (!any(longer)) return(names)
    depth[longer] <- depth[longer] + 1L
    names[longer] <- vapply(which(longer), function(k) {
      paste(utils::tail(parts[[k]], depth[k]), collapse = "/")
    }, character(1))
  }
}

# The recordings that `path` names: a file as given, a phy folder as itself, and a folder
# by the recordings in it and its subfolders, in alphabetical order within each folder,
# with their paths within it as attribute `inside`. A subfolder that holds a report's
# marker (.brivane-report) and the entries a folder's marker lists are a report's, left
# out. With `pattern`, only the files (and phy folders) whose names it matches are
# looked at; of them, those that are not recordings by their extension, or text files
# that are not tables of spikes, are left out and listed in the attribute `skipped`.
recording_paths <- function(path, pattern = NULL, read = list()) {
  path <- check_paths(path)
  if (length(path) > 1L) {
    return(unlist(lapply(path, recording_paths, pattern = pattern, read = read),
                  use.names = FALSE))
  }
  if (!dir.exists(path) || identical(recording_kind(path), "phy")) return(path)
  dir <- sub("(.)/+$", "\\1", path)
  found <- character()
  skipped <- character()
  matches <- function(entry) is.null(pattern) || grepl(pattern, entry)
  walk <- function(inside) {
    here <- if (nzchar(inside)) file.path(dir, inside) else dir
    entries <- sort(list.files(here))
    entries <- entries[!report_made(file.path(here, entries))]
    for (entry in entries) {
      rel <- if (nzchar(inside)) file.path(inside, entry) else entry
      full <- file.path(dir, rel)
      if (dir.exists(full)) {
        if (identical(recording_kind(full), "phy")) {
          if (matches(entry)) found <<- c(found, rel)
        } else {
          walk(rel)
        }
      } else if (matches(entry)) {
        kind <- recording_kind(full)
        if (is.na(kind)) {
          skipped <<- c(skipped, rel)
        } else if (kind == "spikes" && !spike_table(full, read)) {
          skipped <<- c(skipped, sprintf("%s (not a table of spikes)", rel))
        } else {
          found <<- c(found, rel)
        }
      }
    }
  }
  walk("")
  if (!length(found)) {
    stop_input("The folder '%s' holds no recording%s.", path,
               if (is.null(pattern)) "" else sprintf(" whose name matches `pattern` (\"%s\")", pattern))
  }
  structure(file.path(dir, found), inside = found, skipped = skipped)
}

# Whether the text file `path` (compressed or not) begins as a table of spikes: a header
# written by write_spikes(), a header line naming the channel or time column (those of
# the reader's options `read`), or a channel and a time. What cannot be told (a file that
# does not read as text) counts as one, for the reader to say what is wrong with it.
spike_table <- function(path, read = list()) {
  lines <- tryCatch({
    con <- file(path, "r")
    on.exit(close(con))
    readLines(con, n = 200L, warn = FALSE)
  }, error = function(e) NULL, warning = function(w) NULL)
  if (is.null(lines)) return(TRUE)
  if (length(lines) && grepl("^(\ufeff)?# brivane spike times", lines[1L])) return(TRUE)
  data <- lines[!grepl("^#", lines) & grepl("[^[:space:]]", lines)]
  if (!length(data)) return(length(lines) == 200L)
  first <- sub("^\ufeff", "", data[1L])
  columns <- c(read$channel %||% "channel", read$time %||% "time")
  if (any(columns %in% split_fields(first, line_separator(first, header = TRUE)))) return(TRUE)
  fields <- split_fields(first, line_separator(first, header = FALSE))
  length(fields) == 2L && is_number_text(fields[2L])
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
                                                      "analyse_recordings()", "burst_params"))
  if (!is.list(settings$read)) {
    stop_input("`read` must be a named list of the readers' options, not %s.",
               describe(settings$read))
  }
  settings
}

# One recording of a batch, run on a worker: its analysis (named `names[i]`, by default
# after its file), its report when asked for, and the tables the batch keeps: its row, or
# with `within` the rows of its wells. An error becomes the recording's message; warnings
# are kept.
batch_task <- function(i, paths, settings, pairs, keep, targets, pdf, names = NULL) {
  path <- paths[[i]]
  if (!is.null(names)) settings$name <- names[[i]]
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
    result$row <- if (is.null(settings$within)) analysis_row(analysis) else analysis$wells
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

# The batch from its sheet (batch_sheet()) and the results of batch_task(): every table
# keyed by the recording's path and carrying the sheet's columns.
new_batch <- function(sheet, results, settings, targets) {
  paths <- sheet$path
  design <- sheet[setdiff(names(sheet), c("path", "name"))]
  within <- settings$within
  columns <- batch_columns
  if (!is.null(within)) {
    columns <- c(columns[1L], stats::setNames(list(NA_character_), within), columns[-1L])
  }
  rows <- lapply(seq_along(paths), function(i) {
    r <- results[[i]]
    row <- r$row
    if (is.null(row) || (is.data.frame(row) && !nrow(row))) {
      row <- columns
      row$name <- sheet$name[[i]]
    }
    row <- as.data.frame(row, stringsAsFactors = FALSE, optional = TRUE)[names(columns)]
    warnings <- if (length(r$warnings)) paste(r$warnings, collapse = "\n") else NA_character_
    k <- rep(i, nrow(row))
    data.frame(path = paths[k], design[k, , drop = FALSE], error = r$error %||% NA_character_,
               warnings = warnings, row, stringsAsFactors = FALSE, check.names = FALSE)
  })
  keyed <- function(what) {
    tables <- lapply(seq_along(paths), function(i) {
      t <- results[[i]][[what]]
      if (is.null(t)) return(NULL)
      k <- rep(i, nrow(t))
      cbind(data.frame(path = paths[k], stringsAsFactors = FALSE),
            design[k, , drop = FALSE], t)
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
  within <- x$settings$within
  if (!is.null(within)) shown <- with_column(shown, within, r[[within]], after = "recording")
  # With wells, a recording has a row per well: recordings are counted once.
  once <- !duplicated(r$path)
  c(sprintf("%d recording%s: %d analysed, %d failed (dt = %s, bins of %s)%s", sum(once),
            if (sum(once) == 1L) "" else "s", sum(!failed & once), sum(failed & once),
            format_ms(x$settings$dt), format_ms(x$settings$binwidth),
            if (is.null(within)) "" else sprintf("; %d %ss", sum(!is.na(r[[within]])), within)),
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
