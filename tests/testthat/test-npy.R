# read_npy ----

test_that("the .npy reader gives back numpy's numbers, 1-D or one column", {
  cases <- list(
    # label, values, dtype, shape
    list("int64 sample indices", c(0, 1, 2^40, 2^53, -5), "<i8", NULL),
    list("uint64, as Kilosort 2 writes them", c(0, 30000, 2^52 + 1), "<u8", NULL),
    list("int32 cluster ids", c(-2147483648, -1, 0, 7, 2147483647), "<i4", NULL),
    list("uint32", c(0, 4294967295), "<u4", NULL),
    list("float64", c(-0.5, 1 / 3, 1e-300), "<f8", NULL),
    list("float32", c(0.5, 1.25), "<f4", NULL),
    list("a column, shape (n, 1)", c(3, 1, 2), "<i8", c(3, 1)),
    list("no values", numeric(), "<i8", NULL),
    list("a single value, shape ()", 42, "<i8", "")
  )
  for (case in cases) {
    path <- write_npy(tempfile(fileext = ".npy"), case[[2]], case[[3]], case[[4]])
    expect_identical(Brivane:::read_npy(path), as.double(case[[2]]), label = case[[1]])
  }
  path <- write_npy(tempfile(fileext = ".npy"), c(5, 6), version = 2L)
  expect_identical(Brivane:::read_npy(path), c(5, 6))
  positions <- write_npy(tempfile(fileext = ".npy"), c(0, 10, 20, 30, 40, 50), "<f8", c(3, 2))
  expect_identical(Brivane:::read_npy(positions, matrix = TRUE),
                   matrix(c(0, 10, 20, 30, 40, 50), 3, 2, byrow = TRUE))
})

test_that("files that numpy writes read as numpy holds them", {
  python <- numpy_python()
  skip_or_fail_if(is.null(python), "numpy is not installed (Debian's python3-numpy)")
  dir <- tempfile("numpy-")
  dir.create(dir)
  script <- c(
    "import numpy as np, sys",
    "d = sys.argv[1]",
    "np.save(d + '/u8.npy', np.array([0, 30000, 2**53], dtype=np.uint64))",
    "np.save(d + '/i8col.npy', np.arange(5, dtype=np.int64).reshape(5, 1) * 7)",
    "np.save(d + '/i4.npy', np.array([3, -1, 2**31 - 1], dtype=np.int32))",
    "np.save(d + '/f8.npy', np.array([0.1, 1/3, 5e-324]))",
    "np.save(d + '/pos.npy', np.array([[0., 20.], [16., 40.]]))",
    "np.save(d + '/be.npy', np.array([1, 2], dtype='>i8'))",
    "np.save(d + '/f.npy', np.asfortranarray(np.arange(6.).reshape(2, 3)))",
    "np.save(d + '/b.npy', np.array([True, False]))")
  status <- system2(python, c("-c", shQuote(paste(script, collapse = "\n")), shQuote(dir)))
  skip_or_fail_if(status != 0, "numpy could not write the files")
  read <- function(name, ...) Brivane:::read_npy(file.path(dir, name), ...)
  expect_identical(read("u8.npy"), c(0, 30000, 2^53))
  expect_identical(read("i8col.npy"), (0:4) * 7)
  expect_identical(read("i4.npy"), c(3, -1, 2^31 - 1))
  expect_identical(read("f8.npy"), c(0.1, 1 / 3, 5e-324))
  expect_identical(read("pos.npy", matrix = TRUE), matrix(c(0, 16, 20, 40), 2))
  expect_error(read("be.npy"), "holds big-endian numbers")
  expect_error(read("f.npy", matrix = TRUE), "is stored in Fortran order")
  expect_error(read("b.npy"), "holds elements of dtype '|b1'", fixed = TRUE)
})

test_that("a .npy file the reader cannot hold exactly is an error naming the fault", {
  npy <- function(...) write_npy(tempfile(fileext = ".npy"), ...)
  cases <- list(
    list("complex numbers", npy(c(1, 2), "<c16"), "holds elements of dtype '<c16'"),
    list("objects", npy(c(1, 2), "|O"), "holds elements of dtype '|O'"),
    list("a structured dtype", npy(c(1, 2), "[('t', '<i8')]"), "holds elements of dtype 'a structured dtype'"),
    list("big-endian", npy(c(1, 2), ">i8"), "holds big-endian numbers"),
    list("Fortran order", npy(1:4, "<i8", c(2, 2), fortran = TRUE), "is stored in Fortran order"),
    list("a table for a vector", npy(1:6, "<i8", c(3, 2)),
         "holds an array of shape (3, 2): one value per element, shape (n,) or (n, 1), was expected."),
    list("truncated", npy(c(1, 2, 3), "<i8", cut = 3L),
         "is truncated: its header gives 3 values of 8 bytes (24 bytes), but it holds 21 bytes of data."),
    list("bytes after the array", npy(c(1, 2), "<i4", extra = as.raw(1:3)),
         "holds 3 bytes of data after its array"),
    list("beyond 2^53", npy(2^53 + 2, "<i8"), "holds integers beyond 2^53"),
    list("a later version", npy(1, "<i8", version = 4L), "is a .npy file of version 4.0"),
    list("not a .npy file", {
      p <- tempfile(fileext = ".npy")
      writeLines("channel,time", p)
      p
    }, "is not a .npy file"),
    list("cut in its header", npy(1, "<i8", cut = 60L), "is truncated: it ends within its header.")
  )
  for (case in cases) {
    expect_error(Brivane:::read_npy(case[[2]]), case[[3]], fixed = TRUE, label = case[[1]])
  }
  expect_error(Brivane:::read_npy(write_npy(tempfile(), 1:3), matrix = TRUE),
               "a table of shape (n, m) was expected", fixed = TRUE)
})
