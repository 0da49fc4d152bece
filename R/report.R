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
#' Every file is first written to a temporary folder inside the report's folder and read
#' back; only once every file of the report is complete are they moved into the folder,
#' the index page last. A report that fails part way (a full disk, an interruption)
#' leaves an earlier report in the folder as it was, and an error says why.
#'
#' @param x An analysis from [analyse_recording()], or a batch from
#'   [analyse_recordings()].
#' @param dir The folder to write to; it is created if need be.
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
  for (name in figures) {
    size <- figure_size(x, name)
    write_replacing(file.path(stage, paste0(name, ".png")), function(path) {
      draw_on(function() grDevices::png(path, width = size[1L], height = size[2L], res = 110),
              function() draw_figure(x, name))
    }, check = function(path) check_file_end(path, png_end, quote_path(path)))
    if (pdf) {
      write_replacing(file.path(stage, paste0(name, ".pdf")), function(path) {
        draw_on(function() grDevices::pdf(path, width = size[1L] / 110, height = size[2L] / 110,
                                          useDingbats = FALSE),
                function() draw_figure(x, name))
      }, check = function(path) check_file_end(path, pdf_end, quote_path(path)))
    }
  }
  tables <- analysis_tables(x)
  for (name in names(tables)) write_csv(tables[[name]], file.path(stage, paste0(name, ".csv")))
  page <- analysis_page(x, figures, names(tables), pdf)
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
  slugs <- report_slugs(r$path)
  targets <- file.path(dir, slugs)
  ok <- is.na(r$error)
  written <- ok & !is.na(x$reports) & x$reports == targets &
    file.exists(file.path(targets, "index.html"))
  kept <- if (is.null(x$analyses)) rep(FALSE, nrow(r)) else !vapply(x$analyses, is.null, logical(1))
  for (i in which(ok & !written & kept)) write_report(x$analyses[[i]], targets[i], pdf = pdf)
  # A recording analysed again may fail now (its file moved, say): the page says so.
  again <- which(ok & !written & !kept)
  if (length(again)) {
    results <- batch_apply(again, "batch_task", paths = r$path, settings = x$settings,
                           pairs = FALSE, keep = FALSE, targets = targets, pdf = pdf)
    errors <- vapply(results, function(res) res$error, character(1))
    r$error[again] <- errors
    ok[again] <- is.na(errors)
  }
  linked <- ifelse(ok, slugs, NA_character_)
  tables <- list(recordings = x$recordings, channels = x$channels, pairs = x$pairs)
  tables <- tables[!vapply(tables, is.null, logical(1))]
  stage <- report_stage(dir)
  on.exit(unlink(stage, recursive = TRUE), add = TRUE)
  for (name in names(tables)) write_csv(tables[[name]], file.path(stage, paste0(name, ".csv")))
  page <- batch_page(r, x$settings, linked, names(tables))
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
# letters, digits, '.', '_' and '-', made unique.
report_slugs <- function(paths) {
  stem <- sub("\\.(csv|tsv|txt|nwb)(\\.(gz|bz2|xz))?$|\\.(gz|bz2|xz)$", "", basename(paths),
              ignore.case = TRUE)
  stem <- gsub("[^A-Za-z0-9._-]+", "_", stem)
  stem[!nzchar(stem) | stem %in% c(".", "..")] <- "recording"
  make.unique(stem, sep = "-")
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

# A table as a CSV file in UTF-8, written whole and read back.
write_csv <- function(table, path) {
  con <- rawConnection(raw(), "wb")
  on.exit(close(con))
  utils::write.csv(table, con, row.names = FALSE)
  bytes <- rawConnectionValue(con)
  if (!l10n_info()[["UTF-8"]]) bytes <- iconv(list(bytes), "", "UTF-8", toRaw = TRUE)[[1L]]
  write_replacing(path, function(tmp) write_bytes(bytes, tmp))
}

# The tables of an analysis's report.
analysis_tables <- function(x) {
  row <- analysis_row(x)
  tables <- list(summary = as.data.frame(row, stringsAsFactors = FALSE), channels = x$channels,
                 pairs = x$pairs)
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
  "footer { color: #777; margin-top: 3em; font-size: 0.9em; }"
)

figure_captions <- c(
  raster = "Spikes of every channel over the busiest stretch of the recording, the channels firing in each time bin below them, and the whole recording's activity at the bottom.",
  tiling = "Spike time tiling coefficient of every pair of channels, ordered by hierarchical clustering; the diagonal (a channel with itself) is not defined and drawn grey.",
  distance = "Tiling coefficient of each pair of active channels against the distance between their electrodes, with the mean at each distance.",
  channels = "Firing rate of each channel; channels below the activity threshold are grey.",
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
                sprintf("%d (%.2f per minute, %s long on average; bins of %s with at least %d channels active)",
                        row$n_network_bursts, row$network_burst_rate,
                        if (is.na(row$network_burst_duration)) "none"
                        else sprintf("%.0f ms", 1000 * row$network_burst_duration),
                        format_ms(s$binwidth), attr(nb, "min_channels") %||% NA_integer_)),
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
    sprintf("<li><a href=\"%s\">%s</a></li>", html_href(paste0(tables, ".csv")),
            html_escape(paste0(tables, ".csv"))),
    "</ul>")
  html_page(sprintf("%s: Brivane report", x$name), body)
}

batch_page <- function(r, s, linked, tables) {
  name <- ifelse(is.na(linked), html_escape(r$name),
                 sprintf("<a href=\"%s\">%s</a>",
                         html_href(paste0(linked, "/index.html")),
                         html_escape(r$name)))
  error <- ifelse(is.na(r$error), "",
                  sprintf("<span class=\"error\">%s</span>", html_escape(r$error)))
  shown <- data.frame(recording = name, channels = r$n_channels, active = r$n_active,
                      `duration (s)` = r$duration, `mean rate (Hz)` = r$mean_rate,
                      `tiling mean` = r$tiling_mean, `tiling p90` = r$tiling_p90,
                      `bursts per min` = r$burst_rate,
                      `network bursts per min` = r$network_burst_rate,
                      error = error, check.names = FALSE, stringsAsFactors = FALSE)
  failed <- sum(!is.na(r$error))
  body <- c(
    "<h1>Recordings</h1>",
    sprintf("<p>%d recordings, %d analysed, %d failed. Coincidence window dt = %s, time bins of %s, channels active from %s Hz; the tiling coefficient's mean and 90th percentile are over the pairs of active channels.</p>",
            nrow(r), nrow(r) - failed, failed, html_escape(format_ms(s$dt)),
            html_escape(format_ms(s$binwidth)), html_escape(format(s$min_rate))),
    html_table(shown, html = c("recording", "error")),
    "<h2>Tables</h2>", "<ul>",
    sprintf("<li><a href=\"%s\">%s</a></li>", html_href(paste0(tables, ".csv")),
            html_escape(paste0(tables, ".csv"))),
    "</ul>")
  html_page("Brivane report: recordings", body)
}
