#' Write a report of an analysis
#'
#' Writes the figures of an analysis as PNG files (and PDF files with `pdf = TRUE`), its
#' tables as CSV files, and one page, `index.html`, that shows the summary, the figures
#' and links to the tables. The page needs nothing but the folder: it has no script and
#' loads nothing from elsewhere, so it reads offline in any browser and can be copied or
#' sent as it is.
#'
#' The report of a batch ([analyse_recordings()]) is a report of each recording in a
#' folder of its own, the batch's tables, and an index page over the recordings that links
#' to each recording's report. Recordings whose analyses the batch kept, or whose reports
#' it already wrote to this folder, are not analysed again; the others are analysed once
#' more, on the workers of the current plan, to draw their figures.
#'
#' The tables are CSV files (`summary.csv`, `channels.csv`, `pairs.csv`, `bursts.csv`,
#' `network-bursts.csv`), written gzip-compressed (`.csv.gz`, which [utils::read.csv()]
#' and [data.table::fread()] read as they are) above 500,000 rows. The pairs of more than
#' 100,000 pairs (about 450 channels) are not a table: a 4096-channel array has 8.4
#' million pairs, whose CSV would take over 500 MB. Instead each pair statistic is one
#' binary file, a matrix with one row and one column per channel in the order of
#' `channels.csv`: `tiling.npy`, `correlation_index.npy` and, with surrogates, `z.npy`,
#' `p.npy` and `p_adjusted.npy`, NumPy arrays of 32-bit floats (NaN where undefined, as
#' on the diagonal) that `numpy.load()` reads, 64 MB each for 4096 channels; and
#' `strongest-pairs.csv` holds the pairs table's rows of the 1000 pairs of active
#' channels with the largest tiling coefficients.
#'
#' The batch's index page shows each recording's warnings and marks recordings whose
#' summary looks wrong for an array recording: a duration of more than a day (times read
#' in the wrong unit), a mean rate above 200 Hz or below 0.001 Hz, or no active channel.
#'
#' Progress (one step per figure and table) is reported through progressr: wrap the call
#' in [progressr::with_progress()] to see it.
#'
#' Every file is first written to a temporary folder inside the report's folder and read
#' back; only once every file of the report is complete are they moved into the folder,
#' the index page last. A report that fails part way (a full disk, an interruption)
#' leaves an earlier report in the folder as it was, and an error says why.
#'
#' A report never replaces a file it did not write. Each folder it writes to gets a list of
#' what it wrote there, the hidden file `.brivane-report`; a later report replaces those
#' files and no others. A report that would replace any other file (a recording named
#' `pairs.csv` in the folder of a batch's report, say) is refused before anything is
#' written. The report of a recording goes to a folder named after it, past any file or
#' folder of that name that no report wrote (`b-1/` where the folder holds a `b/` of its
#' own). A batch ([analyse_recordings()]) over a folder that holds a report leaves out
#' what the report wrote, so that its tables are never read as recordings.
#'
#' @param x An analysis from [analyse_recording()], or a batch from
#'   [analyse_recordings()].
#' @param dir The folder to write to; it is created if need be. It may hold other files,
#'   which the report leaves as they are.
#' @param pdf `TRUE` to write every figure as a PDF file too.
#' @param ... Not used.
#' @return The path of the report's `index.html`, invisibly.
#' @examples
#' a <- analyse_recording(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' page <- write_report(a, file.path(tempdir(), "mea60-report"))
#' list.files(dirname(page))
#' @export
write_report <- function(x, dir, pdf = FALSE, ...) UseMethod("write_report")

#' @export
write_report.default <- function(x, dir, pdf = FALSE, ...) {
  stop_input("`x` must be an analysis (analyse_recording()) or a batch (analyse_recordings()), not %s.",
             describe(x))
}

#' @rdname write_report
#' @export
write_report.brivane_analysis <- function(x, dir, pdf = FALSE, ...) {
  pdf <- check_flag(pdf, "pdf")
  dir <- report_folder(dir)
  stage <- report_stage(dir)
  on.exit(unlink(stage, recursive = TRUE), add = TRUE)
  figures <- figure_names(x)
  tables <- analysis_tables(x)
  claim_entries(dir, c(paste0(figures, ".png"), if (pdf) paste0(figures, ".pdf"),
                       unlist(Map(table_files, tables, names(tables)), use.names = FALSE),
                       "index.html"))
  progress <- progressr::progressor(steps = length(figures) * (1L + pdf) + length(tables) + 1L)
  for (name in figures) {
    progress(sprintf("figure %s", name))
    size <- figure_size(x, name)
    write_replacing(file.path(stage, paste0(name, ".png")), function(path) {
      draw_on(function() grDevices::png(path, width = size[1L], height = size[2L], res = 110),
              function() draw_figure(x, name))
    }, check = function(path) check_file_end(path, png_end, quote_path(path)))
    if (pdf) {
      progress(sprintf("figure %s as PDF", name))
      write_replacing(file.path(stage, paste0(name, ".pdf")), function(path) {
        draw_on(function() grDevices::pdf(path, width = size[1L] / 110, height = size[2L] / 110,
                                          useDingbats = FALSE),
                function() draw_figure(x, name))
      }, check = function(path) check_file_end(path, pdf_end, quote_path(path)))
    }
  }
  files <- character()
  for (name in names(tables)) {
    progress(sprintf("table %s", name))
    files <- c(files, write_table(tables[[name]], stage, name))
  }
  progress("index.html")
  page <- analysis_page(x, figures, files, pdf)
  write_replacing(file.path(stage, "index.html"), function(path) write_lines(page, path))
  commit_stage(stage, dir)
  invisible(file.path(dir, "index.html"))
}

#' @rdname write_report
#' @export
write_report.brivane_batch <- function(x, dir, pdf = FALSE, ...) {
  pdf <- check_flag(pdf, "pdf")
  dir <- report_folder(dir)
  r <- x$recordings
  tables <- list(recordings = x$recordings, channels = x$channels, pairs = x$pairs)
  tables <- tables[!vapply(tables, is.null, logical(1))]
  targets <- batch_report_targets(dir, r$path, names(tables))
  slugs <- basename(targets)
  ok <- is.na(r$error)
  written <- ok & !is.na(x$reports) & x$reports == targets &
    file.exists(file.path(targets, "index.html"))
  kept <- if (is.null(x$analyses)) rep(FALSE, nrow(r)) else !vapply(x$analyses, is.null, logical(1))
  for (i in which(ok & !written & kept)) write_report(x$analyses[[i]], targets[i], pdf = pdf)
  # A recording analysed again may fail now (its file moved, say): the page says so.
  again <- which(ok & !written & !kept)
  if (length(again)) {
    results <- batch_apply(again, "batch_task", paths = r$path, settings = x$settings,
                           pairs = FALSE, keep = FALSE, targets = targets, pdf = pdf,
                           names = r$name)
    errors <- vapply(results, function(res) res$error, character(1))
    r$error[again] <- errors
    ok[again] <- is.na(errors)
  }
  linked <- ifelse(ok, slugs, NA_character_)
  stage <- report_stage(dir)
  on.exit(unlink(stage, recursive = TRUE), add = TRUE)
  files <- vapply(names(tables), function(name) write_table(tables[[name]], stage, name),
                  character(1))
  page <- batch_page(r, x$settings, linked, files)
  write_replacing(file.path(stage, "index.html"), function(path) write_lines(page, path))
  commit_stage(stage, dir)
  invisible(file.path(dir, "index.html"))
}

# The folder of a report, created if need be, as an absolute path (workers may start
# elsewhere).
report_folder <- function(dir, arg = "dir") {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    stop_input("`%s` must be one folder name, not %s.", arg, shown(dir))
  }
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE)) {
    stop_input("The folder '%s' could not be created.", dir)
  }
  normalizePath(dir, mustWork = TRUE)
}

# A folder name for each recording's report: its file name without the extensions, in
# letters, digits, '.', '_' and '-', made unique and unlike every name in `taken`.
report_slugs <- function(paths, taken = character()) {
  stem <- sub("\\.(csv|tsv|txt|nwb)(\\.(gz|bz2|xz))?$|\\.(gz|bz2|xz)$", "", basename(paths),
              ignore.case = TRUE)
  stem <- gsub("[^A-Za-z0-9._-]+", "_", stem)
  stem[!nzchar(stem) | stem %in% c(".", "..")] <- "recording"
  make.unique(c(taken, stem), sep = "-")[length(taken) + seq_along(stem)]
}

# Report folders ----

# The file that marks a folder a report wrote to, and lists what the report wrote there:
# files, and folders with a final "/", one a line after the first.
report_marker <- ".brivane-report"
report_marker_header <- "Written by Brivane. The files and folders below are its report's: its next report here replaces them, and a batch over this folder leaves them out."

# What reports wrote in `dir`, as its marker lists it; nothing where it has none.
report_entries <- function(dir) {
  path <- file.path(dir, report_marker)
  if (!file.exists(path)) return(character())
  entries <- readLines(path, warn = FALSE, encoding = "UTF-8")[-1L]
  entries[nzchar(entries)]
}

# Claims the `entries` of `dir` (files, and folders ending in "/") for a report: refuses,
# before anything is written, where one exists that no report wrote; else adds them to the
# folder's marker, so that the next report may replace them.
claim_entries <- function(dir, entries) {
  ours <- report_entries(dir)
  present <- file.exists(file.path(dir, sub("/$", "", entries)))
  taken <- entries[present & !entries %in% ours]
  if (length(taken)) {
    stop_input("A report never replaces what it did not write, and '%s' holds %s, which no report wrote. Give another folder for the report.",
               dir, paste0("'", sub("/$", "", taken), "'", collapse = ", "))
  }
  new <- setdiff(entries, ours)
  if (length(new) || !length(ours)) {
    write_replacing(file.path(dir, report_marker), function(path) {
      write_lines(c(report_marker_header, ours, new), path)
    })
  }
  invisible(entries)
}

# The folder of each recording's report in the folder `dir` of a batch's report, claimed
# with the batch's `tables` and page: named after the recordings, past every name in `dir`
# that no report wrote.
batch_report_targets <- function(dir, paths, tables) {
  ours <- sub("/$", "", report_entries(dir))
  taken <- setdiff(list.files(dir, all.files = TRUE, no.. = TRUE), ours)
  slugs <- report_slugs(paths, taken)
  claim_entries(dir, c(paste0(tables, ".csv"), paste0(tables, ".csv.gz"), "index.html",
                       paste0(unique(slugs), "/")))
  file.path(dir, slugs)
}

# Whether each of `paths`, the entries of one folder, is a report's: listed by the folder's
# marker, or a folder with a marker of its own.
report_made <- function(paths) {
  if (!length(paths)) return(logical())
  listed <- basename(paths) %in% sub("/$", "", report_entries(dirname(paths[1L])))
  listed | (dir.exists(paths) & file.exists(file.path(paths, report_marker)))
}

# Draws on a device that `open()` opens, and closes that device whatever happens, so the
# file is complete (or abandoned) before it is renamed.
draw_on <- function(open, draw) {
  open()
  device <- grDevices::dev.cur()
  on.exit(grDevices::dev.off(device))
  draw()
  invisible()
}

# A new, empty folder inside the report's folder `dir` that the report's files are written
# to; commit_stage() moves them into `dir` once every one is written and read back, so
# that an earlier report is replaced only by a complete one. The folders of writes that
# were killed are removed.
report_stage <- function(dir) {
  target <- file.path(dir, "report")
  remove_stale_temporaries(target)
  stage <- temporary_beside(target)
  if (!dir.create(stage)) stop_input("Cannot write the report in '%s': the folder may not be written to.", dir)
  stage
}

# Moves the files of `stage` into `dir`, the index page last.
commit_stage <- function(stage, dir) {
  files <- list.files(stage, all.files = TRUE, no.. = TRUE)
  files <- c(setdiff(files, "index.html"), intersect("index.html", files))
  for (name in files) {
    target <- destination_path(file.path(dir, name))
    if (!file.rename(file.path(stage, name), target)) {
      stop_input("Cannot replace '%s' with the file just written.", file.path(dir, name))
    }
  }
  invisible()
}

# The last bytes of a complete PNG file (its IEND chunk) and of a PDF file of R's device.
png_end <- as.raw(c(0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82))
pdf_end <- charToRaw("%%EOF\n")

write_lines <- function(lines, path) {
  write_bytes(charToRaw(paste0(enc2utf8(lines), "\n", collapse = "")), path)
}

# A table as a CSV file in UTF-8 (gzip-compressed with `compress`), written by fwrite and
# checked before it replaces anything: a plain file ends with its last line's newline, a
# compressed one decompresses to its end.
write_csv <- function(table, path, compress = FALSE) {
  write_replacing(path, function(tmp) {
    data.table::fwrite(table, tmp, na = "NA", compress = if (compress) "gzip" else "none",
                       nThread = 1L)
  }, check = function(tmp) {
    if (compress) read_to_end(tmp, quote_path(path)) else check_file_end(tmp, charToRaw("\n"), quote_path(path))
  })
}

# Reads a gzip file to its end: a file cut short is an error.
read_to_end <- function(path, label) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  ok <- tryCatch({
    while (length(readBin(con, "raw", 2^22))) NULL
    TRUE
  }, warning = function(w) FALSE, error = function(e) FALSE)
  if (!ok) stop_input("Writing %s failed: the file written is cut short (is the disk full?).", label)
  invisible()
}


# Above this many rows a report's table is written as gzip-compressed CSV.
report_gzip_rows <- 500000L

# Above this many pairs a report holds its pairs as matrices (see write_report()).
report_pair_rows <- 100000L

# The pairs a report lists in `strongest-pairs.csv` when its pairs are matrices.
report_strongest <- 1000L

# Writes a table of a report into `dir` as `name`.csv, or .csv.gz above report_gzip_rows
# rows; a table of class `report_pair_matrices` as its .npy matrices and the CSV of its
# strongest pairs. Returns the names of the files written.
# The files write_table() writes for `table` under `name`.
table_files <- function(table, name) {
  if (inherits(table, "report_pair_matrices")) {
    return(c(paste0(names(table$matrices), ".npy"), "strongest-pairs.csv"))
  }
  paste0(name, if (nrow(table) > report_gzip_rows) ".csv.gz" else ".csv")
}

write_table <- function(table, dir, name) {
  if (inherits(table, "report_pair_matrices")) {
    for (statistic in names(table$matrices)) {
      m <- table$matrices[[statistic]]
      write_replacing(file.path(dir, paste0(statistic, ".npy")), function(path) {
        write_npy_matrix(m, path)
      }, check = function(path) check_npy_size(path, m))
    }
    write_csv(table$strongest, file.path(dir, "strongest-pairs.csv"))
    return(c(paste0(names(table$matrices), ".npy"), "strongest-pairs.csv"))
  }
  compress <- nrow(table) > report_gzip_rows
  file <- paste0(name, if (compress) ".csv.gz" else ".csv")
  write_csv(table, file.path(dir, file), compress)
  file
}

# A .npy file of matrix `m` as write_npy_matrix() writes it: its header and 4 bytes a value.
check_npy_size <- function(path, m) {
  start <- as.integer(readBin(path, "raw", 10L))
  expected <- if (length(start) == 10L) 10 + start[9L] + 256 * start[10L] + 4 * length(m) else NA
  if (!isTRUE(file.size(path) == expected)) {
    stop_input("Writing %s failed: the file written is cut short (is the disk full?).",
               quote_path(path))
  }
  invisible()
}

# Writes a numeric matrix as a .npy file of 32-bit floats in C order, as numpy.load()
# reads it (NaN where the matrix has NA).
write_npy_matrix <- function(m, path) {
  header <- sprintf("{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d), }",
                    nrow(m), ncol(m))
  pad <- 64L - (10L + nchar(header) + 1L) %% 64L
  header <- paste0(header, strrep(" ", pad %% 64L), "\n")
  len <- nchar(header)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(as.raw(c(0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59, 1L, 0L, len %% 256L, len %/% 256L)),
           con)
  writeBin(charToRaw(header), con)
  values <- as.vector(t(m))
  values[is.na(values)] <- NaN
  writeBin(values, con, size = 4L, endian = "little")
}

# The pairs of a report: the table itself up to report_pair_rows pairs; above, each pair
# statistic as a matrix (cells in the order of the channels table) and the table's
# `report_strongest` pairs of active channels with the largest tiling coefficients.
report_pairs <- function(x) {
  pairs <- x$pairs
  if (nrow(pairs) <= report_pair_rows) return(pairs)
  cells <- x$channels$channel
  i <- match(pairs$cell1, cells)
  j <- match(pairs$cell2, cells)
  as_matrix <- function(column) {
    m <- matrix(NA_real_, length(cells), length(cells))
    m[cbind(i, j)] <- pairs[[column]]
    m[cbind(j, i)] <- pairs[[column]]
    m
  }
  matrices <- list(tiling = as.matrix(x$tiling), correlation_index = as.matrix(x$correlation_index))
  for (column in intersect(c("z", "p", "p_adjusted"), names(pairs))) {
    matrices[[column]] <- as_matrix(column)
  }
  active <- which(pairs$active & is.finite(pairs$tiling))
  best <- active[order(pairs$tiling[active], decreasing = TRUE)][seq_len(min(report_strongest,
                                                                             length(active)))]
  structure(list(matrices = matrices, strongest = pairs[best, , drop = FALSE]),
            class = "report_pair_matrices")
}

# The tables of an analysis's report.
analysis_tables <- function(x) {
  row <- analysis_row(x)
  tables <- list(summary = as.data.frame(row, stringsAsFactors = FALSE), channels = x$channels,
                 pairs = report_pairs(x))
  if (!is.null(x$bursts)) tables$bursts <- as.data.frame(unclass(x$bursts))
  if (!is.null(x$network_bursts)) {
    tables$`network-bursts` <- as.data.frame(unclass(x$network_bursts))
  }
  tables
}

# HTML ----

html_escape <- function(x) {
  x <- enc2utf8(as.character(x))
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  x <- gsub("\"", "&quot;", x, fixed = TRUE)
  gsub("'", "&#39;", x, fixed = TRUE)
}

# Relative links to files of the report, each part of each path percent-encoded.
html_href <- function(paths) {
  vapply(strsplit(paths, "/", fixed = TRUE), function(parts) {
    html_escape(paste(vapply(parts, utils::URLencode, character(1), reserved = TRUE),
                      collapse = "/"))
  }, character(1), USE.NAMES = FALSE)
}

# A table of `df` with escaped text; `html` names columns already holding markup.
html_table <- function(df, html = character(), digits = 3L, class = NULL) {
  cells <- lapply(names(df), function(column) {
    v <- df[[column]]
    text <- if (is.double(v)) {
      ifelse(is.na(v), "", trimws(formatC(v, format = "fg", digits = digits, big.mark = ",")))
    } else if (is.logical(v)) {
      ifelse(is.na(v), "", ifelse(v, "yes", "no"))
    } else {
      ifelse(is.na(v), "", as.character(v))
    }
    if (column %in% html) text else html_escape(text)
  })
  header <- paste0("<tr>", paste0("<th>", html_escape(names(df)), "</th>", collapse = ""),
                   "</tr>")
  body <- if (nrow(df)) {
    vapply(seq_len(nrow(df)), function(i) {
      paste0("<tr>", paste0("<td>", vapply(cells, `[`, character(1), i), "</td>",
                            collapse = ""), "</tr>")
    }, character(1))
  }
  c(sprintf("<table%s>", if (is.null(class)) "" else sprintf(" class=\"%s\"", class)),
    "<thead>", header, "</thead>", "<tbody>", body, "</tbody>", "</table>")
}

html_page <- function(title, body) {
  c("<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\" />",
    sprintf("<title>%s</title>", html_escape(title)), "<style>", report_style, "</style>",
    "</head>", "<body>", body,
    sprintf("<footer><p>Written by Brivane %s.</p></footer>",
            html_escape(as.character(utils::packageVersion("Brivane")))),
    "</body>", "</html>")
}

report_style <- c(
  "body { font-family: sans-serif; max-width: 1200px; margin: 2em auto; padding: 0 1em; color: #222; }",
  "table { border-collapse: collapse; margin: 1em 0; }",
  "th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; }",
  "td { font-variant-numeric: tabular-nums; }",
  "th { background: #f0f0f0; }",
  "figure { margin: 2em 0; }",
  "figure img { max-width: 100%; height: auto; border: 1px solid #ddd; }",
  "figcaption { color: #444; margin-top: 0.4em; }",
  ".error { color: #a00; }",
  ".warning { color: #8a5a00; }",
  "footer { color: #777; margin-top: 3em; font-size: 0.9em; }"
)

figure_captions <- c(
  raster = "Spikes of every channel over the busiest stretch of the recording (above a few hundred channels as the number of spikes per pixel), the channels firing in each time bin below them, and the whole recording's activity at the bottom.",
  map = "Firing rate, bursts, share of spikes in bursts and each channel's mean tiling coefficient on the electrode layout; silent electrodes are crossed, and the lines join the most strongly coupled pairs.",
  tiling = "Spike time tiling coefficient of every pair of channels, ordered by hierarchical clustering, on a colour scale between the values' 1st and 99th percentiles, white at 0; above a few hundred channels each cell is the mean of a block of channels. The diagonal (a channel with itself) is not defined and drawn grey.",
  distance = "Tiling coefficient of each pair of active channels against the distance between their electrodes, with the mean at each distance.",
  channels = "Firing rate of each channel (and its bursts); channels below the activity threshold are grey, silent channels crossed. Above a few hundred channels, the distributions across channels.",
  correlograms = "Cross-correlation histograms of the most strongly coupled pairs of active channels, lags in ms, with the band of jittered surrogates when the pairs were tested.",
  cross = "Cross-correlation histogram of the pair of active channels with the largest tiling coefficient.",
  autocorrelation = "Autocorrelation histogram pooled over all channels."
)

analysis_page <- function(x, figures, tables, pdf) {
  row <- analysis_row(x)
  s <- x$settings
  summary <- data.frame(
    what = c("recording", "file", "channels", "active channels", "spikes", "duration",
             "recording from, to", "mean firing rate", "mean rate of active channels",
             "tiling coefficient of active pairs", "correlation index of active pairs",
             "most channels active in one bin", "coincidence window dt",
             "time bin", "activity threshold"),
    value = c(x$name, if (is.na(x$source)) "" else x$source, row$n_channels, row$n_active,
              format(row$n_spikes, big.mark = ","), sprintf("%.1f s", row$duration),
              sprintf("%.3f s, %.3f s", row$start, row$end),
              sprintf("%.2f Hz", row$mean_rate),
              if (is.na(row$mean_active_rate)) "" else sprintf("%.2f Hz", row$mean_active_rate),
              sprintf("mean %s, 90th percentile %s, over %s pairs", format_value(row$tiling_mean),
                      format_value(row$tiling_p90), format(row$n_active_pairs, big.mark = ",")),
              sprintf("mean %s", format_value(row$correlation_index_mean)),
              sprintf("%d of %d", row$peak_active, row$n_channels),
              format_ms(s$dt), format_ms(s$binwidth), sprintf("%s Hz", format(s$min_rate))),
    stringsAsFactors = FALSE)
  if (!is.na(row$n_bursts)) {
    nb <- x$network_bursts
    summary <- rbind(summary, data.frame(
      what = c("bursts", "network bursts"),
      value = c(sprintf("%s (%.2f per minute per active channel, %.0f%% of their spikes in bursts)",
                        format(row$n_bursts, big.mark = ","), row$burst_rate,
                        100 * row$share_in_bursts),
                sprintf("%d (%.2f per minute, %s long on average; bins of %s with at least %s channels active)",
                        row$n_network_bursts, row$network_burst_rate,
                        if (is.na(row$network_burst_duration)) "none"
                        else sprintf("%.0f ms", 1000 * row$network_burst_duration),
                        format_ms(s$binwidth),
                        if (is.null(nb)) "NA" else threshold_text(nb))),
      stringsAsFactors = FALSE))
  }
  if (!is.na(row$n_significant)) {
    summary <- rbind(summary, data.frame(
      what = "pairs of active channels above chance",
      value = sprintf("%d of %s (adjusted p < 0.05 against %s circular shifts)",
                      row$n_significant, format(sum(!is.na(x$pairs$p)), big.mark = ","),
                      format(s$significance, big.mark = ",")),
      stringsAsFactors = FALSE))
  }
  best <- strongest_pairs(x$pairs, "tiling", 10L)
  best <- data.frame(`channel 1` = best$cell1, `channel 2` = best$cell2,
                     `tiling coefficient` = sprintf("%.3f", best$tiling),
                     `correlation index` = sprintf("%.2f", best$correlation_index),
                     distance = sprintf("%.0f", best$distance),
                     check.names = FALSE, stringsAsFactors = FALSE)
  names(best)[5L] <- "distance (\u00b5m)"
  if (all(best[[5L]] == "NA")) best[[5L]] <- NULL
  figure_html <- unlist(lapply(figures, function(name) {
    png <- paste0(name, ".png")
    links <- if (pdf) sprintf(" (<a href=\"%s\">PDF</a>)", html_href(paste0(name, ".pdf")))
    c("<figure>",
      sprintf("<img src=\"%s\" alt=\"%s\" />", html_href(png),
              html_escape(figure_captions[[name]])),
      sprintf("<figcaption>%s%s</figcaption>", html_escape(figure_captions[[name]]),
              if (is.null(links)) "" else links),
      "</figure>")
  }))
  body <- c(
    sprintf("<h1>%s</h1>", html_escape(x$name)),
    "<h2>Summary</h2>", html_table(summary),
    "<h2>Most strongly coupled pairs</h2>",
    sprintf("<p>By tiling coefficient, dt = %s.</p>", html_escape(format_ms(s$dt))),
    html_table(best),
    "<h2>Figures</h2>", figure_html,
    "<h2>Tables</h2>", "<ul>",
    sprintf("<li><a href=\"%s\">%s</a></li>", html_href(tables), html_escape(tables)),
    "</ul>",
    if (any(endsWith(tables, ".npy"))) {
      sprintf("<p>The pairs are too many for a table: each pair statistic is a matrix in a .npy file (32-bit floats, one row and one column per channel in the order of %s, NaN where undefined), and strongest-pairs.csv lists the %s pairs of active channels with the largest tiling coefficients.</p>",
              html_escape(tables[startsWith(tables, "channels.")][1L]),
              format(report_strongest, big.mark = ","))
    })
  html_page(sprintf("%s: Brivane report", x$name), body)
}

# What looks wrong in a batch's rows `r`, one text per recording ("" for none): its
# warnings, then summaries no array recording has: a duration of more than a day (times
# read in the wrong unit), a mean rate above 200 Hz or below one spike in 1000 s, no
# active channel.
recording_notes <- function(r) {
  n <- nrow(r)
  notes <- vector("list", n)
  warnings <- if (is.null(r$warnings)) rep(NA_character_, n) else r$warnings
  for (i in seq_len(n)) {
    if (!is.na(r$error[i])) {
      notes[[i]] <- character()
      next
    }
    doubts <- c(
      if (!is.na(warnings[i])) paste("warning:", strsplit(warnings[i], "\n", fixed = TRUE)[[1L]]),
      if (isTRUE(r$duration[i] > 86400)) {
        sprintf("lasts %.1f days: were the times read in the right unit (read = list(time_unit = ...))?",
                r$duration[i] / 86400)
      },
      if (isTRUE(r$mean_rate[i] > 200)) sprintf("mean rate %.0f Hz, more than neurons fire", r$mean_rate[i]),
      if (isTRUE(r$mean_rate[i] < 1e-3)) sprintf("mean rate %.2g Hz: almost no spikes", r$mean_rate[i]),
      if (isTRUE(r$n_active[i] == 0)) "no active channel")
    notes[[i]] <- doubts
  }
  vapply(notes, function(v) paste(html_escape(v), collapse = "<br />"), character(1))
}

batch_page <- function(r, s, linked, tables) {
  name <- ifelse(is.na(linked), html_escape(r$name),
                 sprintf("<a href=\"%s\">%s</a>",
                         html_href(paste0(linked, "/index.html")),
                         html_escape(r$name)))
  error <- ifelse(is.na(r$error), "",
                  sprintf("<span class=\"error\">%s</span>", html_escape(r$error)))
  notes <- recording_notes(r)
  notes <- ifelse(nzchar(notes), sprintf("<span class=\"warning\">%s</span>", notes), "")
  shown <- data.frame(recording = name, channels = r$n_channels, active = r$n_active,
                      `duration (s)` = r$duration, `mean rate (Hz)` = r$mean_rate,
                      `tiling mean` = r$tiling_mean, `tiling p90` = r$tiling_p90,
                      `bursts per min` = r$burst_rate,
                      `network bursts per min` = r$network_burst_rate,
                      error = error, `warnings and doubts` = notes, check.names = FALSE,
                      stringsAsFactors = FALSE)
  failed <- sum(!is.na(r$error))
  doubtful <- sum(nzchar(notes))
  body <- c(
    "<h1>Recordings</h1>",
    sprintf("<p>%d recordings, %d analysed, %d failed. Coincidence window dt = %s, time bins of %s, channels active from %s Hz; the tiling coefficient's mean and 90th percentile are over the pairs of active channels.</p>",
            nrow(r), nrow(r) - failed, failed, html_escape(format_ms(s$dt)),
            html_escape(format_ms(s$binwidth)), html_escape(format(s$min_rate))),
    if (doubtful) {
      sprintf("<p class=\"warning\">%d recording%s gave warnings or a summary that looks wrong: see the last column.</p>",
              doubtful, if (doubtful == 1L) "" else "s")
    },
    html_table(shown, html = c("recording", "error", "warnings and doubts")),
    "<h2>Tables</h2>", "<ul>",
    sprintf("<li><a href=\"%s\">%s</a></li>", html_href(tables), html_escape(tables)),
    "</ul>")
  html_page("Brivane report: recordings", body)
}
