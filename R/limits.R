# The limit on the size of a result, and the refusal of a request that would exceed it.

limit_cache <- new.env(parent = emptyenv())

#' The limit on the size of a result
#'
#' A request whose result would not fit the machine's memory is refused before any work
#' is done, with a message that names the argument that makes it large and the size it
#' would take: the bins of [spike_counts()] and [active_cells()], the `nbins` of
#' [cross_correlation()] and [autocorrelation()], and the pair matrix of
#' [correlation_index()], [tiling_matrix()] and [burst_overlap()].
#'
#' The limit is a quarter of the machine's physical memory (or of the memory the process
#' is allowed, where a control group sets less), since a result is built beside the
#' inputs and copied once on its way to the native routines. Set another, in bytes, with
#' `options(brivane.max_result_bytes = )`; `Inf` turns the check off.
#'
#' @return `max_result_bytes()`: the limit in bytes.
#' @examples
#' max_result_bytes()
#' old <- options(brivane.max_result_bytes = 1e6)
#' try(spike_counts(list(a = 1:10), binwidth = 1e-4, rec_time = c(0, 10)))
#' options(old)
#' @name brivane-limits
#' @aliases max_result_bytes
#' @export
max_result_bytes <- function() {
  limit <- getOption("brivane.max_result_bytes")
  if (!is.null(limit)) {
    if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0) {
      stop_input("The option `brivane.max_result_bytes` must be a positive number of bytes, not %s.",
                 shown(limit))
    }
    return(as.double(limit))
  }
  if (is.null(limit_cache$memory)) limit_cache$memory <- machine_memory()
  limit_cache$memory / 4
}

# The memory this process may use, in bytes: physical memory, or less where a control
# group says so; 8 GiB where neither can be read.
machine_memory <- function() {
  total <- NA_real_
  if (file.exists("/proc/meminfo")) {
    line <- grep("^MemTotal:", readLines("/proc/meminfo", warn = FALSE), value = TRUE)
    if (length(line)) total <- as.double(gsub("[^0-9]", "", line[1L])) * 1024
  } else if (Sys.info()[["sysname"]] == "Darwin") {
    out <- tryCatch(suppressWarnings(system2("sysctl", c("-n", "hw.memsize"), stdout = TRUE,
                                             stderr = FALSE)),
                    error = function(e) character())
    if (length(out)) total <- suppressWarnings(as.double(out[1L]))
  }
  for (path in c("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
    if (file.exists(path)) {
      value <- suppressWarnings(as.double(readLines(path, n = 1L, warn = FALSE)))
      if (length(value) && !is.na(value) && value > 0 && (is.na(total) || value < total)) {
        total <- value
      }
    }
  }
  if (is.na(total) || total <= 0) 8 * 1024^3 else total
}

# Stops, before any work, if a result of `bytes` would exceed the limit. `what` says what
# the result is and which argument makes it so large.
check_result_size <- function(bytes, what) {
  limit <- max_result_bytes()
  if (is.na(bytes) || bytes > limit) {
    stop_input("%s %s, more than the %s a result may take (see ?brivane-limits; options(brivane.max_result_bytes = ) sets another limit).",
               what, format_bytes(bytes), format_bytes(limit))
  }
  invisible()
}

format_bytes <- function(bytes) {
  if (is.na(bytes)) return("more than can be counted")
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  k <- if (bytes < 1000) 1L else min(length(units), floor(log10(bytes) / 3) + 1L)
  if (k == 1L) return(sprintf("%.0f bytes", bytes))
  sprintf("%s %s", format(signif(bytes / 1000^(k - 1L), 3), scientific = FALSE), units[k])
}
