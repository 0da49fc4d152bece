# The limit on the size of a result ----

test_that("the limit is a quarter of the machine's memory, or the option's", {
  old <- options(brivane.max_result_bytes = NULL)
  on.exit(options(old))
  expect_identical(max_result_bytes(), Brivane:::machine_memory() / 4)
  expect_gt(max_result_bytes(), 1e8)
  options(brivane.max_result_bytes = 5e5)
  expect_identical(max_result_bytes(), 5e5)
  for (bad in list(-1, "1GB", NA, c(1, 2))) {
    options(brivane.max_result_bytes = bad)
    expect_error(max_result_bytes(), "The option `brivane.max_result_bytes` must be a positive number of bytes")
  }
})

test_that("every request beyond the limit is refused before any work, naming its argument", {
  old <- options(brivane.max_result_bytes = 1e6)
  on.exit(options(old))
  cells <- rep(list(c(1, 2)), 400)
  cases <- list(
    list("correlation_index", function() correlation_index(cells, dt = 1),
         "`x` has 400 cells: their 400 x 400 pair matrix would take 1.28 MB, more than the 1 MB a result may take"),
    list("tiling_matrix", function() tiling_matrix(cells, dt = 1),
         "`x` has 400 cells: their 400 x 400 pair matrix would take 1.28 MB"),
    list("burst_overlap", function() burst_overlap(rep(list(NULL), 400)),
         "`bursts` has 400 cells: their 400 x 400 pair matrix would take 1.28 MB"),
    list("cross_correlation", function() cross_correlation(1, 2, max_lag = 1, nbins = 1e5),
         "`nbins` = 1e+05 would make a histogram of 100,000 bins, which would take 2 MB"),
    list("autocorrelation", function() autocorrelation(list(1, 2), max_lag = 1, nbins = 1e5),
         "`nbins` = 1e+05 would make a histogram of 100,000 bins, which would take 2 MB"),
    list("spike_counts", function() spike_counts(cells[1:2], binwidth = 1e-5),
         "`binwidth` = 1e-05 over a recording of length 1 makes 100,000 bins for each of 2 cells, which would take 1.6 MB"),
    list("active_cells", function() active_cells(cells, binwidth = 1e-5),
         "`binwidth` = 1e-05 over a recording of length 1 makes 100,000 bins, which would take 1.2 MB")
  )
  for (case in cases) {
    expect_error(case[[2]](), case[[3]], fixed = TRUE, label = case[[1]])
  }
  # within the limit
  expect_identical(dim(correlation_index(cells[1:300], dt = 1)), c(300L, 300L))
  options(brivane.max_result_bytes = Inf)
  expect_identical(length(cross_correlation(1, 2, max_lag = 1, nbins = 1e5)$counts), 100000L)
})

test_that("sizes are told in bytes, kB, MB, GB", {
  cases <- list(c(512, "512 bytes"), c(1500, "1.5 kB"), c(2.4e6, "2.4 MB"),
                c(288e9, "288 GB"), c(1.234e13, "12.3 TB"))
  for (case in cases) {
    expect_identical(Brivane:::format_bytes(as.numeric(case[1])), case[2])
  }
})
