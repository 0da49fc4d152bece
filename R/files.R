# Files in and out: paths checked with a message that says what is wrong with them, every
# write made to a temporary file beside the destination and renamed over it only once it is
# complete, compressed input decompressed with a check that nothing is missing, and text
# scanned for what would make a table reader go wrong without a word.

# What was given in place of a file name, for messages.
path_shown <- function(x) {
  if (is.character(x) && length(x) == 1L && is.na(x)) return("NA")
  if (is.character(x)) return(sprintf("%d names", length(x)))
  shown(x)
}

# The label of a file in messages.
quote_path <- function(path) sprintf("'%s'", path)

# A file to read: one existing, readable file that is not a folder. Returns its path.
check_input_path <- function(file, arg = "file") {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop_input("`%s` must be one file name, not %s.", arg, path_shown(file))
  }
  if (!nzchar(file)) stop_input("`%s` is empty: give the name of a file.", arg)
  path <- path.expand(file)
  if (!file.exists(path)) stop_input("There is no file %s.", quote_path(file))
  if (dir.exists(path)) stop_input("%s is a folder, not a file.", quote_path(file))
  if (file.access(path, 4L) != 0L) {
    stop_input("%s cannot be read: permission denied.", quote_path(file))
  }
  path
}

# A file to write: a name whose folder exists and may be written to, and that is not a
# folder, a device or anything else but a regular file (through any symbolic links).
# Returns its path.
check_output_path <- function(file, arg = "file") {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop_input("`%s` must be one file name, not %s.", arg, path_shown(file))
  }
  if (!nzchar(file)) stop_input("`%s` is empty: give the name of the file to write.", arg)
  path <- path.expand(file)
  destination_path(path, quote_path(file))
  path
}

# The file a write to `path` replaces: `path` itself, or the file its symbolic links lead
# to, checked to be a regular file or none yet, in a folder that exists and may be written
# to. Anything else is an error naming `label`.
destination_path <- function(path, label = quote_path(path)) {
  target <- link_target(path, label)
  kind <- file_kind(target)
  if (kind == "directory") stop_input("%s is a folder, not a file.", label)
  if (!kind %in% c("none", "file")) {
    stop_input("Cannot write %s: it is %s, not a regular file; give the name of a file.",
               label, if (identical(target, path)) kind else
                 sprintf("a link to %s, %s", quote_path(target), kind))
  }
  folder <- dirname(target)
  if (!dir.exists(folder)) {
    stop_input("Cannot write %s: there is no folder %s.", label, quote_path(folder))
  }
  if (file.access(folder, 2L) != 0L) {
    stop_input("Cannot write %s: the folder %s may not be written to.", label,
               quote_path(folder))
  }
  if (kind == "file" && file.access(target, 2L) != 0L) {
    stop_input("Cannot write %s: the file may not be written to.", label)
  }
  target
}

# The path a chain of symbolic links from `path` ends at (`path` if it is none), whether
# or not a file is there.
link_target <- function(path, label) {
  for (i in seq_len(40L)) {
    link <- Sys.readlink(path)
    if (is.na(link) || !nzchar(link)) return(path)
    path <- if (grepl("^(/|[A-Za-z]:)", link)) link else file.path(dirname(path), link)
  }
  stop_input("Cannot write %s: its symbolic links lead round in a circle.", label)
}

# What is at `path`, in words: "none", "file", "directory", or the kind of special file
# ("a character device", ...).
file_kind <- function(path) {
  if (!file.exists(path)) return("none")
  if (dir.exists(path)) return("directory")
  type <- as.character(fs::file_info(path, follow = FALSE)$type)
  switch(type, file = "file", directory = "directory",
         character_device = "a character device", block_device = "a block device",
         FIFO = "a named pipe", socket = "a socket",
         sprintf("a special file (%s)", type))
}

# Temporary files and folders of writes to `target` are named `.<name>.brivane-tmp-<pid>-X`
# beside it, `pid` the process writing: a killed process leaves them recognisable.
temporary_prefix <- function(target) paste0(".", basename(target), ".brivane-tmp-")

temporary_beside <- function(target) {
  tempfile(pattern = paste0(temporary_prefix(target), Sys.getpid(), "-"),
           tmpdir = dirname(target))
}

# Removes the temporaries of writes to `target` whose process no longer runs.
remove_stale_temporaries <- function(target) {
  prefix <- temporary_prefix(target)
  found <- list.files(dirname(target), all.files = TRUE, no.. = TRUE)
  found <- found[startsWith(found, prefix)]
  if (!length(found)) return(invisible())
  pid <- suppressWarnings(as.integer(sub("-.*$", "", substring(found, nchar(prefix) + 1L))))
  stale <- !is.na(pid) & vapply(pid, function(p) is.na(p) || !process_runs(p), logical(1))
  unlink(file.path(dirname(target), found[stale]), recursive = TRUE)
  invisible()
}

# Whether the process `pid` of this machine runs (this one included: it is not writing
# to the destination yet).
process_runs <- function(pid) {
  if (pid == Sys.getpid()) return(FALSE)
  if (.Platform$OS.type != "unix") return(TRUE)
  isTRUE(suppressWarnings(tools::pskill(pid, 0L)))
}

# Writes a file through `write(tmp)`, which writes the whole content to the path `tmp`
# (stopping on any error), then `check(tmp)`, which reads back what was written and stops
# unless it is whole; only then does the content replace the destination (through its
# symbolic links). A warning that a write or a close failed is an error. Whatever goes
# wrong, the old file is left as it was and no temporary is left behind.
write_replacing <- function(path, write, check = NULL, label = quote_path(path)) {
  target <- destination_path(path, label)
  remove_stale_temporaries(target)
  tmp <- temporary_beside(target)
  done <- FALSE
  on.exit(if (!done) unlink(tmp), add = TRUE)
  withCallingHandlers(write(tmp), warning = function(w) {
    if (is_write_failure(conditionMessage(w))) {
      stop_input("Writing %s failed: %s", label, conditionMessage(w))
    }
  })
  if (file_kind(tmp) != "file") {
    stop_input("Writing %s failed: nothing was written.", label)
  }
  if (!is.null(check)) check(tmp)
  if (!file.rename(tmp, target)) {
    # Where a rename cannot replace a file (Windows), the old one goes first.
    if (!(unlink(target) == 0L && file.rename(tmp, target))) {
      stop_input("Cannot replace %s with the file just written.", label)
    }
  }
  done <- TRUE
  invisible(path)
}

# Whether a warning says that writing or closing a file failed.
is_write_failure <- function(message) {
  grepl(paste("closing connection|problem writing|No space left|write error|error writing",
              "Input/output error|quota", sep = "|"), message, ignore.case = TRUE)
}

# Writes the bytes `bytes` to the new file `path` and reads them back: a file that does
# not hold them exactly (a full disk) is an error naming `label`.
write_bytes <- function(bytes, path, label = quote_path(path)) {
  con <- file(path, "wb")
  open <- TRUE
  on.exit(if (open) close(con))
  writeBin(bytes, con)
  open <- FALSE
  close(con)
  check_bytes(path, bytes, label)
}

check_bytes <- function(path, bytes, label) {
  size <- file.size(path)
  if (is.na(size) || size != length(bytes) ||
      !identical(readBin(path, "raw", length(bytes) + 1L), bytes)) {
    stop_input("Writing %s failed: the file holds %s of its %s bytes (is the disk full?).",
               label, format(if (is.na(size)) 0 else size, big.mark = ","),
               format(length(bytes), big.mark = ","))
  }
  invisible()
}

# Stops unless the file `path` ends with the bytes `end` (the trailer of its format), as a
# file cut short does not.
check_file_end <- function(path, end, label) {
  size <- file.size(path)
  ok <- !is.na(size) && size >= length(end) && {
    con <- file(path, "rb")
    on.exit(close(con))
    seek(con, size - length(end))
    identical(readBin(con, "raw", length(end)), end)
  }
  if (!ok) {
    stop_input("Writing %s failed: the file written is cut short (is the disk full?).", label)
  }
  invisible()
}

# The compression of a file, told by its first bytes: "gzip", "bzip2", "xz" or "none".
compression_of <- function(path) {
  magic <- readBin(path, "raw", 6L)
  if (length(magic) >= 2L && magic[1L] == as.raw(0x1f) && magic[2L] == as.raw(0x8b)) {
    return("gzip")
  }
  if (length(magic) >= 3L && identical(magic[1:3], charToRaw("BZh"))) return("bzip2")
  if (length(magic) >= 6L &&
      identical(magic, as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)))) {
    return("xz")
  }
  "none"
}

# The compression a file name asks for.
compression_by_name <- function(path) {
  if (grepl("\\.gz$", path, ignore.case = TRUE)) return("gzip")
  if (grepl("\\.bz2$", path, ignore.case = TRUE)) return("bzip2")
  if (grepl("\\.xz$", path, ignore.case = TRUE)) return("xz")
  "none"
}

compressed_connection <- function(path, type, mode) {
  switch(type, gzip = gzfile(path, mode), bzip2 = bzfile(path, mode),
         xz = xzfile(path, mode))
}

# A complete compressed stream of the marker, in the format of `type`. R's readers of all
# three formats read concatenated streams one after the other.
end_marker <- charToRaw("\n#-- end of the compressed data --\n")
marker_stream <- function(type) {
  if (type != "gzip") return(memCompress(end_marker, type))
  # memCompress writes zlib's format, not gzip's: R's own gzip writer makes the member.
  tmp <- tempfile(fileext = ".gz")
  on.exit(unlink(tmp))
  con <- gzfile(tmp, "wb")
  writeBin(end_marker, con)
  close(con)
  readBin(tmp, "raw", file.size(tmp))
}

# Decompresses `path` into a new temporary file and returns its name. R's readers stop
# without a word where a stream is cut short, so a complete stream of a known marker is
# read after the file's own: the data are complete only if the marker comes out whole at
# their end. A truncated or corrupt file is an error naming it.
decompress_checked <- function(path, type, label = quote_path(path)) {
  input <- tempfile(fileext = switch(type, gzip = ".gz", bzip2 = ".bz2", xz = ".xz"))
  output <- tempfile(fileext = ".txt")
  on.exit(unlink(input), add = TRUE)
  ok <- FALSE
  on.exit(if (!ok) unlink(output), add = TRUE)
  if (!file.copy(path, input)) stop_input("Cannot read %s.", label)
  con <- file(input, "ab")
  writeBin(marker_stream(type), con)
  close(con)

  m <- length(end_marker)
  pending <- raw()
  inp <- compressed_connection(input, type, "rb")
  out <- file(output, "wb")
  problem <- tryCatch({
    repeat {
      chunk <- readBin(inp, "raw", 2^22)
      if (!length(chunk)) break
      pending <- c(pending, chunk)
      keep <- length(pending) - m
      if (keep > 0L) {
        writeBin(pending[seq_len(keep)], out)
        pending <- pending[-seq_len(keep)]
      }
    }
    NULL
  }, warning = function(w) conditionMessage(w), error = function(e) conditionMessage(e))
  suppressWarnings(close(inp))
  close(out)
  if (is.null(problem) && !identical(pending, end_marker)) {
    problem <- "its data end before the end of the compressed stream"
  }
  if (!is.null(problem)) {
    stop_input("%s is a truncated or corrupt %s file: %s.", label, type, problem)
  }
  ok <- TRUE
  output
}

# Compresses the file `plain` into `path` (a new file) with R's writer for `type`. R's
# compressed connections do not report failed writes, so the result is read back and
# compared, chunk by chunk, with what it should hold.
compress_checked <- function(plain, path, type, label) {
  inp <- file(plain, "rb")
  on.exit(close(inp))
  out <- compressed_connection(path, type, "wb")
  out_open <- TRUE
  on.exit(if (out_open) close_connection(out), add = TRUE)
  repeat {
    chunk <- readBin(inp, "raw", 2^22)
    if (!length(chunk)) break
    writeBin(chunk, out)
  }
  out_open <- FALSE
  problem <- close_connection(out)
  if (!is.null(problem)) {
    stop_input("Writing %s failed: %s (is the disk full?).", label, problem)
  }
  back <- decompress_checked(path, type, label)
  on.exit(unlink(back), add = TRUE)
  if (!same_bytes(plain, back)) {
    stop_input("Writing %s failed: the compressed file does not hold what was written (is the disk full?).",
               label)
  }
  invisible()
}

# Closes a connection that was written to. Returns NULL, or the message of a close that
# failed. R's xz connection stays open after a failed close, until its compressor has
# given out its last bytes: the close is tried again until it has.
close_connection <- function(con) {
  problem <- NULL
  for (i in seq_len(100000L)) {
    failed <- tryCatch({
      close(con)
      NULL
    }, error = function(e) conditionMessage(e))
    if (is.null(failed)) break
    problem <- problem %||% failed
  }
  problem
}

same_bytes <- function(a, b) {
  if (file.size(a) != file.size(b)) return(FALSE)
  ca <- file(a, "rb")
  cb <- file(b, "rb")
  on.exit({
    close(ca)
    close(cb)
  })
  repeat {
    x <- readBin(ca, "raw", 2^22)
    y <- readBin(cb, "raw", 2^22)
    if (!identical(x, y)) return(FALSE)
    if (!length(x)) return(TRUE)
  }
}

# The line of byte `pos` (1-based) of `chunk`, given the lines before it.
line_at <- function(chunk, pos, lines_before) {
  lines_before + sum(chunk[seq_len(pos - 1L)] == as.raw(10L)) + 1L
}

# Scans a text file, before a table reader sees it, for what it would misread: a byte
# order mark of UTF-16 or UTF-32, a NUL byte (which the reader would drop), other control
# bytes of a binary file, a first line too long for a line of text. Returns whether the
# file may hold lines of white space alone (which the reader takes for the end of the
# table), found as lines that begin with white space before the file's last content, and
# whether it starts with a UTF-8 byte order mark.
scan_text <- function(path, label, max_line = 65536) {
  con <- file(path, "rb")
  on.exit(close(con))
  offset <- 0
  spaced_at <- NA_real_
  bom <- FALSE
  last_content <- 0
  previous <- as.raw(10L)
  repeat {
    chunk <- readBin(con, "raw", 2^24)
    if (!length(chunk)) break
    if (offset == 0) {
      head <- chunk[seq_len(min(4L, length(chunk)))]
      if (length(head) >= 2L && (identical(head[1:2], as.raw(c(0xff, 0xfe))) ||
                                 identical(head[1:2], as.raw(c(0xfe, 0xff))))) {
        stop_input("%s is UTF-16 (or UTF-32) text: save it as UTF-8 or ASCII text.", label)
      }
      bom <- length(head) >= 3L && identical(head[1:3], as.raw(c(0xef, 0xbb, 0xbf)))
      probe <- chunk[seq_len(min(length(chunk), 65536L))]
      if (sum(probe == as.raw(0L)) > length(probe) / 4) {
        stop_input("%s is UTF-16 text or a binary file, not a text file of spikes: save it as UTF-8 or ASCII text.",
                   label)
      }
      control <- which((probe > as.raw(0L) & probe < as.raw(9L)) |
                         (probe > as.raw(13L) & probe < as.raw(32L)) |
                         probe == as.raw(11L) | probe == as.raw(12L) | probe == as.raw(127L))
      if (length(control)) {
        stop_input("%s is a binary file, not text: line %.0f holds the byte 0x%s.", label,
                   line_at(probe, control[1L], 0), as.character(probe[control[1L]]))
      }
      if (!length(grepRaw(as.raw(10L), probe, fixed = TRUE)) && length(chunk) > max_line) {
        stop_input("Line 1 of %s is longer than %.0f bytes: not a text file of spikes.",
                   label, max_line)
      }
    }
    nul <- grepRaw(as.raw(0L), chunk, fixed = TRUE)
    if (length(nul)) {
      stop_input("Line %.0f of %s holds a NUL byte (byte %.0f of the file): the file is damaged or not text.",
                 line_of_byte(path, offset + nul), label, offset + nul)
    }
    if (is.na(spaced_at)) {
      at <- c(grepRaw("\n ", chunk, fixed = TRUE), grepRaw("\n\t", chunk, fixed = TRUE))
      # a line that begins at the start of the chunk
      if (previous == as.raw(10L) && chunk[1L] %in% as.raw(c(9L, 32L))) at <- c(at, 0)
      if (length(at)) spaced_at <- offset + min(at)
    }
    n <- length(chunk)
    end_part <- max(1L, n - 4095L):n
    content <- which(!chunk[end_part] %in% as.raw(c(9L, 10L, 13L, 32L)))
    if (!length(content)) {
      end_part <- seq_len(n)
      content <- which(!chunk %in% as.raw(c(9L, 10L, 13L, 32L)))
    }
    if (length(content)) last_content <- offset + end_part[content[length(content)]]
    previous <- chunk[n]
    offset <- offset + n
  }
  list(blank = !is.na(spaced_at) && spaced_at < last_content, bom = bom, bytes = offset)
}

# The line that holds byte `pos` (1-based) of a file.
line_of_byte <- function(path, pos) {
  con <- file(path, "rb")
  on.exit(close(con))
  lines <- 1
  read <- 0
  while (read < pos - 1) {
    chunk <- readBin(con, "raw", min(2^24, pos - 1 - read))
    if (!length(chunk)) break
    lines <- lines + sum(chunk == as.raw(10L))
    read <- read + length(chunk)
  }
  lines
}
