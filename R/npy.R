# A reader of numpy's .npy files, for the numeric arrays of spike sorters' output: a magic
# string, a version, the length of a header, the header (a Python dict literal with the
# array's dtype, its order and its shape), then the data.

npy_magic <- as.raw(c(0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59))

# The element types read, by numpy's dtype string: the bytes of an element, and how
# readBin reads them.
npy_types <- list(
  "<i4" = list(size = 4L, what = "integer", signed = TRUE),
  "<u4" = list(size = 4L, what = "integer", signed = FALSE),
  "<i8" = list(size = 8L, what = "int64", signed = TRUE),
  "<u8" = list(size = 8L, what = "int64", signed = FALSE),
  "<f8" = list(size = 8L, what = "double", signed = TRUE),
  "<f4" = list(size = 4L, what = "double", signed = TRUE),
  "<i2" = list(size = 2L, what = "integer", signed = TRUE),
  "<u2" = list(size = 2L, what = "integer", signed = FALSE),
  "|i1" = list(size = 1L, what = "integer", signed = TRUE),
  "|u1" = list(size = 1L, what = "integer", signed = FALSE)
)

# The header of a .npy file: its dtype, shape and order, and where the data begin.
npy_header <- function(path, label) {
  size <- file.size(path)
  con <- file(path, "rb")
  on.exit(close(con))
  start <- readBin(con, "raw", 12L)
  if (length(start) < 10L || !identical(start[1:6], npy_magic)) {
    stop_input("%s is not a .npy file: it does not begin as numpy's arrays do.", label)
  }
  major <- as.integer(start[7L])
  if (major == 1L) {
    header_len <- sum(as.integer(start[9:10]) * c(1, 256))
    data_start <- 10 + header_len
  } else if (major %in% 2:3 && length(start) >= 12L) {
    header_len <- sum(as.double(start[9:12]) * 256^(0:3))
    data_start <- 12 + header_len
  } else {
    stop_input("%s is a .npy file of version %d.%d, which Brivane cannot read.", label, major,
               as.integer(start[8L]))
  }
  if (data_start > size) {
    stop_input("%s is truncated: it ends within its header.", label)
  }
  seek(con, data_start - header_len)
  header <- rawToChar(readBin(con, "raw", header_len))
  field <- function(key) {
    pattern <- sprintf("['\"]%s['\"][[:space:]]*:[[:space:]]*", key)
    at <- regexpr(pattern, header)
    if (at < 0) stop_input("The header of %s has no '%s'.", label, key)
    substring(header, at + attr(at, "match.length"))
  }
  descr <- sub("^['\"]([^'\"]*)['\"].*$", "\\1", field("descr"))
  if (startsWith(field("descr"), "[")) descr <- "a structured dtype"
  fortran <- grepl("^True", field("fortran_order"))
  shape_text <- sub("^\\(([^)]*)\\).*$", "\\1", field("shape"))
  parts <- trimws(strsplit(shape_text, ",", fixed = TRUE)[[1L]])
  parts <- parts[nzchar(parts)]
  shape <- suppressWarnings(as.double(sub("L$", "", parts)))
  if (anyNA(shape) || any(shape < 0)) {
    stop_input("The header of %s gives a shape Brivane cannot read: (%s).", label, shape_text)
  }
  list(descr = descr, fortran = fortran, shape = shape, data_start = data_start, size = size)
}

# Reads a .npy file of numbers into a double vector (a 1-D array, or one of shape (n, 1))
# or, with `matrix = TRUE`, into a matrix (a 2-D array in C order, rows as in numpy).
# Integers beyond 2^53 cannot be held exactly in a double and are an error.
read_npy <- function(path, label = quote_path(path), matrix = FALSE) {
  h <- npy_header(path, label)
  type <- npy_types[[h$descr]]
  if (is.null(type)) {
    why <- if (grepl("^>", h$descr)) {
      "big-endian numbers"
    } else {
      sprintf("elements of dtype '%s'", h$descr)
    }
    stop_input("%s holds %s; Brivane reads little-endian integers (int32, int64, uint64, ...) and floating-point numbers (float64, float32).",
               label, why)
  }
  if (h$fortran) {
    stop_input("%s is stored in Fortran order; Brivane reads arrays in C order (numpy's default).",
               label)
  }
  shape <- h$shape
  shown_shape <- sprintf("(%s%s)", paste(shape, collapse = ", "), if (length(shape) == 1L) "," else "")
  if (!matrix && !(length(shape) <= 1L || (length(shape) == 2L && shape[2L] == 1))) {
    stop_input("%s holds an array of shape %s: one value per element, shape (n,) or (n, 1), was expected.",
               label, shown_shape)
  }
  if (matrix && length(shape) != 2L) {
    stop_input("%s holds an array of shape %s: a table of shape (n, m) was expected.", label,
               shown_shape)
  }
  n <- prod(shape)
  expected <- n * type$size
  available <- h$size - h$data_start
  if (available < expected) {
    stop_input("%s is truncated: its header gives %s values of %d bytes (%s bytes), but it holds %s bytes of data.",
               label, format(n, big.mark = ",", scientific = FALSE), type$size,
               format(expected, big.mark = ",", scientific = FALSE),
               format(available, big.mark = ",", scientific = FALSE))
  }
  if (available > expected) {
    stop_input("%s holds %s bytes of data after its array, which its header does not account for: the file is damaged.",
               label, format(available - expected, big.mark = ",", scientific = FALSE))
  }
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, h$data_start)
  values <- npy_values(con, n, type, label)
  if (matrix) {
    values <- base::matrix(values, nrow = shape[1L], ncol = shape[2L], byrow = TRUE)
  }
  values
}

npy_values <- function(con, n, type, label) {
  if (type$what == "double") {
    return(readBin(con, "double", n, size = type$size, endian = "little"))
  }
  if (type$what == "int64") {
    # The bits of int64 numbers, read as doubles and looked at as integer64.
    x <- readBin(con, "double", n, size = 8L, endian = "little")
    class(x) <- "integer64"
    if (!type$signed && any(x < bit64::as.integer64(0))) {
      stop_input("%s holds unsigned integers beyond 2^63, which no spike index reaches: the file is damaged.",
                 label)
    }
    big <- bit64::as.integer64(2)^53L
    if (any(x > big | x < -big)) {
      stop_input("%s holds integers beyond 2^53, which a double cannot hold exactly.", label)
    }
    # within 2^53 every integer is an exact double
    return(suppressWarnings(as.double(x)))
  }
  if (type$size == 4L) {
    x <- readBin(con, "integer", n, size = 4L, endian = "little")
    # The bit pattern R reads as NA is the int -2^31.
    x <- as.double(x)
    x[is.na(x)] <- -2147483648
    if (!type$signed) x[x < 0] <- x[x < 0] + 4294967296
    return(x)
  }
  as.double(readBin(con, "integer", n, size = type$size, signed = type$signed,
                    endian = "little"))
}
