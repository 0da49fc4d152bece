# Writes numbers as a .npy file, byte by byte as numpy lays it out, with faults on request:
# another dtype string, Fortran order, another version, bytes cut off or added.
write_npy <- function(path, x, descr = "<i8", shape = NULL, fortran = FALSE, version = 1L,
                      cut = 0L, extra = raw()) {
  if (is.null(shape)) shape <- length(x)
  shape_text <- if (length(shape) == 1L) sprintf("(%s,)", shape) else
    sprintf("(%s)", paste(shape, collapse = ", "))
  quoted <- if (startsWith(descr, "[")) descr else sprintf("'%s'", descr)
  header <- sprintf("{'descr': %s, 'fortran_order': %s, 'shape': %s, }", quoted,
                    if (fortran) "True" else "False", shape_text)
  lead <- if (version == 1L) 10L else 12L
  pad <- 64L - (lead + nchar(header) + 1L) %% 64L
  header <- paste0(header, strrep(" ", pad %% 64L), "\n")
  len <- nchar(header)
  size <- if (version == 1L) as.raw(c(len %% 256L, len %/% 256L)) else
    as.raw(c(len %% 256L, len %/% 256L, 0L, 0L))
  endian <- if (startsWith(descr, ">")) "big" else "little"
  body <- switch(substr(descr, 2L, 3L),
    i8 = , u8 = {
      bits <- bit64::as.integer64(x)
      writeBin(unclass(bits), raw(), size = 8L, endian = endian)
    },
    # the int -2^31 is R's NA, which writeBin writes as that int
    i4 = , u4 = writeBin(suppressWarnings(as.integer(ifelse(x >= 2^31, x - 2^32, x))), raw(),
                         size = 4L, endian = endian),
    f8 = writeBin(as.double(x), raw(), size = 8L, endian = endian),
    f4 = writeBin(as.double(x), raw(), size = 4L, endian = endian),
    writeBin(as.double(x), raw(), size = 8L, endian = endian))
  bytes <- c(as.raw(c(0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59, version, 0L)), size,
             charToRaw(header), body, extra)
  if (cut > 0L) bytes <- bytes[seq_len(length(bytes) - cut)]
  writeBin(bytes, path)
  path
}

# numpy itself, for files written as it writes them; NULL where it is not installed.
numpy_python <- function() {
  for (python in c("/usr/bin/python3", Sys.which("python3"))) {
    if (nzchar(python) && file.exists(python) &&
        system2(python, c("-c", shQuote("import numpy")), stdout = FALSE, stderr = FALSE) == 0) {
      return(python)
    }
  }
  NULL
}
