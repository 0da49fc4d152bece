# The histogram class shared by lag and time histograms.

test_that("histograms print a summary and plot as bars", {
  h <- cross_correlation(c(1, 2, 3), c(1.05, 2.05, 2.9), max_lag = 0.2, nbins = 4)
  expect_output(print(h), "Cross-correlation: 4 bins from -0.2 to 0.2, 3 counts in all")
  expect_output(print(h), "largest bin: 0 to 0.1 (2 pairs of spikes)", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(h, main = "pair"))
  expect_equal(graphics::par("usr")[1:2], range(h$breaks) + c(-1, 1) * 0.04 * 0.4)
})

# Reads an uncompressed BMP file as a matrix of colours, "#RRGGBB", the top row first.
# The bitmap devices render a BMP exactly as they render a PNG, but a BMP is stored
# uncompressed, so the pixels can be read back without a PNG decoder.
read_bmp <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  int <- function(at, size) {
    readBin(bytes[at + seq_len(size)], "integer", size = size, endian = "little",
            signed = size == 4L)
  }
  offset <- int(10L, 4L)
  width <- int(18L, 4L)
  height <- int(22L, 4L)
  depth <- int(28L, 2L)
  stopifnot(int(30L, 4L) == 0L, depth %in% c(8L, 24L, 32L))
  stride <- 4L * ((width * depth + 31L) %/% 32L)
  rows <- matrix(as.integer(bytes[offset + seq_len(stride * abs(height))]), nrow = stride)
  if (depth == 8L) {
    palette <- matrix(as.integer(bytes[54L + seq_len(offset - 54L)]), nrow = 4L)
    index <- rows[seq_len(width), , drop = FALSE] + 1L
    blue <- palette[1L, index]
    green <- palette[2L, index]
    red <- palette[3L, index]
  } else {
    step <- depth %/% 8L
    at <- (seq_len(width) - 1L) * step
    blue <- rows[at + 1L, ]
    green <- rows[at + 2L, ]
    red <- rows[at + 3L, ]
  }
  colours <- matrix(sprintf("#%02X%02X%02X", red, green, blue), nrow = width)
  # stored bottom row first unless the height is negative
  if (height > 0) colours <- colours[, rev(seq_len(height)), drop = FALSE]
  t(colours)
}

test_that("every bin shows, to its full height, when bins are narrower than a pixel", {
  h <- active_cells(example_trains(), binwidth = 0.1, rec_time = c(0, 600))
  n <- length(h$counts)
  expect_gt(n, 1200)
  tall <- which(h$counts >= 30)
  largest <- which.max(h$counts)
  for (col in c("default", "red")) {
    path <- tempfile(fileext = ".bmp")
    grDevices::bmp(path, width = 1200, height = 600)
    if (col == "default") plot(h) else plot(h, col = col)
    edges <- graphics::grconvertX(h$breaks, "user", "device")
    tops <- graphics::grconvertY(h$counts, "user", "device")
    base <- graphics::grconvertY(0, "user", "device")
    box <- graphics::grconvertY(graphics::par("usr")[4], "user", "device")
    grDevices::dev.off()
    pixels <- read_bmp(path)
    ink <- pixels != "#FFFFFF"
    # Device row r (from the top) and column c cover r to r + 1 and c to c + 1: a bar
    # reaches its top when a column under it is inked from the first row wholly below its
    # top down to the base.
    drawn <- vapply(tall, function(k) {
      columns <- seq(floor(edges[k]), ceiling(edges[k + 1L]) - 1) + 1
      rows <- seq(ceiling(tops[k]), floor(base) - 1) + 1
      any(colSums(!ink[rows, columns, drop = FALSE]) == 0)
    }, logical(1))
    expect_true(drawn[tall == largest],
                label = sprintf("%s: the largest bin (%.1f s, %d cells) to its top", col,
                                h$breaks[largest], h$counts[largest]))
    expect_identical(h$breaks[tall[!drawn]], numeric(0),
                     label = paste(col, ": starts of the bins >= 30 cells not drawn to their top"))
    # nothing above the tallest bar, inside the box
    above <- seq(ceiling(box) + 2, floor(tops[largest]) - 1) + 1
    inside <- seq(ceiling(edges[1]) + 2, floor(edges[n + 1L]) - 2) + 1
    expect_false(any(ink[above, inside]), label = paste(col, ": ink above the tallest bar"))
    if (col == "red") {
      bar <- pixels[seq(ceiling(tops[largest]) + 1, floor(base) - 1) + 1,
                    floor(edges[largest]) + 1]
      expect_identical(unique(bar), "#FF0000")
    }
  }
  # a range that holds none of the bins leaves the frame empty
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(h, xlim = c(5000, 50000)))
})

# format, summary and table ----

test_that("a histogram's table has each bin's edges, centre and count, and the null's band", {
  a <- c(1, 2, 3, 4)
  b <- c(1.01, 2.03, 3.01, 3.98)
  h <- cross_correlation(a, b, max_lag = 0.04, nbins = 4)
  df <- as.data.frame(h)
  expect_identical(names(df), c("bin_start", "bin_end", "bin_centre", "count"))
  expect_equal(df$bin_start, c(-0.04, -0.02, 0, 0.02))
  expect_equal(df$bin_end, c(-0.02, 0, 0.02, 0.04))
  expect_equal(df$bin_centre, c(-0.03, -0.01, 0.01, 0.03))
  expect_identical(df$count, h$counts)
  with_null <- cross_correlation(a, b, max_lag = 0.04, nbins = 4, null = "independent",
                                 rec_time = c(0, 5))
  df <- as.data.frame(with_null)
  expect_identical(names(df)[5:7], c("expected", "lower", "upper"))
  expect_identical(df$upper, with_null$null$upper)
  expect_match(format(with_null)[3L], "^null: independent firing at constant rates; 95% pointwise band")
})

test_that("format and summary tell the bins, the counts and the largest bin", {
  h <- cross_correlation(c(1, 2, 3, 4), c(1.01, 2.03, 3.01, 3.98), max_lag = 0.04, nbins = 4)
  expect_identical(format(h),
                   c("Cross-correlation: 4 bins from -0.04 to 0.04, 4 counts in all",
                     "largest bin: 0 to 0.02 (2 pairs of spikes)"))
  expect_identical(capture.output(print(h)), format(h))
  s <- summary(h)
  expect_identical(c(s$bins, s$total), c(4L, 4))
  df <- as.data.frame(h)
  expect_equal(c(s$peak, s$mean, s$width),
               c(0.01, sum(df$bin_centre * df$count) / sum(df$count), 0.02))
  expect_output(print(s), "Cross-correlation: 4 bins of 0.02 from -0.04 to 0.04")
})

test_that("consecutive bins of a histogram are a histogram, with their part of the band", {
  h <- cross_correlation(c(1, 2, 3, 4), c(1.01, 2.03, 3.01, 3.98), max_lag = 0.04, nbins = 4,
                         null = "independent", rec_time = c(0, 5))
  part <- h[2:3]
  expect_s3_class(part, "brivane_histogram")
  expect_identical(part$breaks, h$breaks[2:4])
  expect_identical(part$null$upper, h$null$upper[2:3])
  expect_identical(as.data.frame(part), as.data.frame(h)[2:3, ], ignore_attr = "row.names")
  expect_identical(h[c(1, 3)], h$counts[c(1, 3)])
  expect_error(h[7], "from 1 to 4")
})
