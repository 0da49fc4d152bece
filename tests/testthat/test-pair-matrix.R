# Pair matrices: tiling_matrix(), correlation_index() and burst_overlap() results.

pair_trains <- function() {
  set.seed(11)
  base <- sort(runif(200, 0, 100))
  list(a = base, b = sort(base + 0.001), c = sort(runif(150, 0, 100)),
       d = sort(runif(120, 0, 100)), e = numeric())
}

pair_results <- function() {
  trains <- pair_trains()
  list(tiling = tiling_matrix(trains, dt = 0.01, rec_time = c(0, 100)),
       correlation_index = correlation_index(trains, dt = 0.01, rec_time = c(0, 100)),
       burst_overlap = burst_overlap(list(a = cbind(start = c(0, 10), end = c(5, 12)),
                                          b = cbind(start = 4, end = 11),
                                          c = NULL)))
}

# classes and subsets ----

test_that("every pair statistic is a pair matrix that matrix code takes as it is", {
  for (statistic in names(pair_results())) {
    m <- pair_results()[[statistic]]
    expect_s3_class(m, "brivane_pair_matrix")
    expect_true(is.matrix(m) && is.numeric(m), label = statistic)
    expect_identical(attr(m, "statistic"), statistic)
    plain <- as.matrix(m)
    expect_identical(attributes(plain), list(dim = dim(m), dimnames = dimnames(m)),
                     label = statistic)
    expect_identical(rowSums(m, na.rm = TRUE), rowSums(plain, na.rm = TRUE), label = statistic)
    expect_identical(Brivane:::validate_pair_matrix(m), m)
  }
  m <- pair_results()$tiling
  expect_identical(attr(m, "dt"), 0.01)
  expect_identical(attr(m, "rec_time"), c(0, 100))
  expect_error(Brivane:::validate_pair_matrix(matrix(0, 2, 3)), "square numeric matrix")
})

test_that("a square selection of the same cells keeps the class, any other does not", {
  m <- pair_results()$tiling
  kept <- list(positions = m[c(3, 1), c(3, 1)], names = m[c("c", "a"), c("c", "a")],
               mixed = m[c(3, 1), c("c", "a")],
               logical = m[c(TRUE, FALSE, TRUE, FALSE, FALSE), c(1, 3)],
               rows_only = m[1:5, ], all = m[, ])
  for (case in names(kept)) {
    expect_s3_class(kept[[case]], "brivane_pair_matrix")
    expect_identical(attr(kept[[case]], "dt"), 0.01, label = case)
  }
  expect_identical(as.matrix(kept$names), as.matrix(m)[c("c", "a"), c("c", "a")])
  dropped <- list(other_cells = m[1:2, 2:3], reordered = m[1:2, 2:1], one_row = m[1, ],
                  elements = m[cbind(1:2, 2:3)], linear = m[1:3])
  for (case in names(dropped)) {
    expect_false(inherits(dropped[[case]], "brivane_pair_matrix"), label = case)
    expect_null(attr(dropped[[case]], "statistic"), label = case)
  }
  expect_identical(dropped$elements, c(m["a", "b"], m["b", "c"]))
})

# printed form, summary and table ----

test_that("print shows the size, the statistic and a corner, never the whole matrix", {
  m <- pair_results()$tiling
  expect_identical(format(m)[1L],
                   "Pair matrix: tiling coefficient of 5 cells (10 pairs), dt = 0.01 s, 0 to 100 s")
  expect_match(format(m)[2L], "^values from -?[0-9.]+ to [0-9.]+, 4 undefined$")
  out <- capture.output(print(m, n = 2))
  expect_identical(out[1:2], format(m))
  expect_identical(out[length(out)], "... (5 x 5 in all)")
  set.seed(3)
  many <- lapply(1:300, function(i) sort(runif(5, 0, 10)))
  big <- tiling_matrix(many, dt = 0.1, rec_time = c(0, 10))
  expect_lt(length(capture.output(print(big))), 12)
  expect_match(format(pair_results()$burst_overlap)[1L],
               "^Pair matrix: burst overlap index of 3 cells \\(6 pairs\\)$")
})

test_that("the summary is the distribution of each pair's finite value", {
  m <- pair_results()$correlation_index
  plain <- as.matrix(m)
  values <- plain[upper.tri(plain)]
  finite <- values[is.finite(values)]
  s <- summary(m)
  expect_identical(c(s$cells, s$pairs, s$undefined), c(5L, 10L, 4L))
  expect_identical(unname(s$quantiles[c("min", "median", "max")]),
                   unname(stats::quantile(finite, c(0, 0.5, 1))))
  expect_identical(unname(s$quantiles["mean"]), mean(finite))
  expect_output(print(s), "correlation index of 10 pairs of 5 cells (4 undefined):", fixed = TRUE)
  # burst overlap is not symmetric: every ordered pair counts
  expect_identical(summary(pair_results()$burst_overlap)$pairs, 6L)
})

test_that("the table has one row per pair and a column named after the statistic", {
  for (statistic in names(pair_results())) {
    m <- pair_results()[[statistic]]
    df <- as.data.frame(m)
    n <- nrow(m)
    expect_identical(names(df), c("cell1", "cell2", statistic))
    expect_equal(nrow(df), if (statistic == "burst_overlap") n * (n - 1) else n * (n - 1) / 2,
                     label = statistic)
    expect_false(any(df$cell1 == df$cell2))
    expect_identical(df[[statistic]], as.matrix(m)[cbind(df$cell1, df$cell2)], label = statistic)
  }
  df <- as.data.frame(pair_results()$tiling)
  expect_identical(df$cell1[1:4], c("a", "a", "a", "a"))
  expect_identical(df$cell2[1:4], c("b", "c", "d", "e"))
})

# heat map ----

test_that("the heat map uses a diverging scale for the tiling coefficient and a key", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  results <- pair_results()
  drawn <- plot(results$tiling)
  expect_identical(range(drawn$breaks), c(-1, 1))
  expect_identical(length(drawn$colours), length(drawn$breaks) - 1L)
  # white in the middle of the diverging scale, at 0
  middle <- grDevices::col2rgb(drawn$colours[51])
  expect_true(all(middle > 230))
  drawn <- plot(results$correlation_index)
  expect_identical(drawn$breaks[1L], 0)
  expect_equal(max(drawn$breaks), max(as.matrix(results$correlation_index), na.rm = TRUE))
  expect_identical(plot(results$tiling, zlim = c(0, 0.5))$breaks[1L], 0)
  expect_error(plot(results$tiling, zlim = c(1, 0)), "`zlim` must be two finite numbers")
  expect_error(plot(results$tiling, from = 3),
               "`from` is not an argument of plot() for a pair matrix", fixed = TRUE)
  expect_silent(plot(results$burst_overlap, key = FALSE, main = "overlap", cex.axis = 0.5))
})

test_that("ordering by clustering puts the cells that fire together side by side", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  m <- pair_results()$tiling
  o <- plot(m[c("a", "c", "d", "b"), c("a", "c", "d", "b")], order = "cluster")$order
  expect_identical(abs(diff(match(c(1L, 4L), o))), 1L)
  expect_identical(plot(m)$order, 1:5)
  set.seed(5)
  many <- lapply(1:130, function(i) sort(runif(4, 0, 10)))
  labelled <- plot(tiling_matrix(many, dt = 0.1, rec_time = c(0, 10)))$labelled
  expect_lte(length(labelled), 40L)
  expect_identical(labelled[1L], 1L)
  expect_identical(length(plot(m)$labelled), 5L)
})

test_that("a heat map of 4096 cells with planted blocks shows them, on the data's scale", {
  skip_if_not_installed("png")
  n <- 4096L
  group <- rep(1:4, each = n / 4L)
  m <- ifelse(outer(group, group, "=="), 0.5, 0.02)
  diag(m) <- NA
  names <- sprintf("c%04d", seq_len(n))
  dimnames(m) <- list(names, names)
  m <- Brivane:::new_pair_matrix(m, "tiling", dt = 0.005, rec_time = c(0, 600))
  out <- drawn_png(function() plot(m, scale = "data"))
  drawn <- out$drawn
  expect_identical(drawn$block, 16L)
  expect_identical(drawn$limits, "quantiles")
  r <- drawn$region
  inside <- out$image[seq(r[3L] + 5, r[4L] - 5, by = 7), seq(r[1L] + 5, r[2L] - 5, by = 7), ,
                      drop = FALSE]
  shades <- unique(round(apply(inside, 1:2, sum), 2)[TRUE])
  expect_gt(length(shades), 1L)
  # A block within a group is drawn darker than one across groups.
  at <- function(i, j) pixel(out$image, r[1L] + (j - 0.5) / n * (r[2L] - r[1L]),
                             r[3L] + (i - 0.5) / n * (r[4L] - r[3L]))
  expect_lt(sum(at(200, 600)), sum(at(200, 3000)) - 0.5)
  # On the fixed scale the same map spans -1 to 1.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  fixed <- plot(m, key = FALSE)
  expect_identical(fixed$limits, "fixed")
  expect_equal(range(fixed$breaks), c(-1, 1))
})

test_that("heat maps order by position, mark pairs and check their arguments", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  m <- tiling_matrix(analysis_trains(4L), dt = 0.005, rec_time = c(0, 30))
  positions <- data.frame(channel = c("ch1", "ch2", "ch3", "ch4"), x = c(1, 0, 1, 0),
                          y = c(1, 1, 0, 0))
  expect_identical(plot(m, order = "position", positions = positions)$order, c(4L, 3L, 2L, 1L))
  expect_error(plot(m, order = "position"), "needs the electrodes' `positions`")
  expect_error(plot(m, order = "size"), "`order` must be one of")
  expect_error(plot(m, scale = "log"), "`scale` must be one of")
  expect_silent(plot(m, marked = cbind("ch1", "ch2"), block = 2))
  expect_error(plot(m, marked = cbind("ch1", "ch9")), "`marked` names cells")
  blocks <- plot(m, block = 2)$values
  expect_equal(blocks[1, 2], mean(as.matrix(m)[1:2, 3:4]))
  expect_equal(blocks[1, 1], m[1, 2])
})
