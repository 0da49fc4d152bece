# Significance of pairs against surrogates, and the null band of a cross-correlation.

poisson_train <- function(rate, rec_time) {
  sort(stats::runif(stats::rpois(1, rate * diff(rec_time)), rec_time[1], rec_time[2]))
}

# Two trains of about `rate` spikes per second of which `share` of the second's spikes are
# the first's, moved by up to 1 ms; and a third train independent of both.
planted_pair <- function(rate, rec_time, share) {
  a <- poisson_train(rate, rec_time)
  own <- poisson_train(rate * (1 - share), rec_time)
  copied <- sample(a, round(share * length(a))) + stats::runif(round(share * length(a)), -1e-3, 1e-3)
  b <- sort(pmin(pmax(c(own, copied), rec_time[1]), rec_time[2]))
  list(a = a, b = b, c = poisson_train(rate, rec_time))
}

# pair_significance ----

test_that("a pair that shares 30% of its spikes is significant and independent pairs are not", {
  set.seed(21)
  x <- planted_pair(5, c(0, 200), 0.3)
  for (statistic in c("tiling", "correlation_index")) {
    sig <- pair_significance(x, statistic, dt = 0.005, n_surrogates = 199, seed = 1, rec_time = c(0, 200))
    expect_identical(sig$cell1, c("a", "a", "b"))
    expect_identical(sig$cell2, c("b", "c", "c"))
    expect_lt(sig$p[1], 0.01)  # 0.005, the smallest p-value of 199 surrogates
    expect_gt(sig$z[1], 10, label = statistic)
    expect_true(all(sig$p[2:3] > 0.05), label = statistic)
    expect_identical(sig$n_null, rep(199L, 3))
  }
})

test_that("the p-values of independent pairs spread evenly over (0, 1]", {
  # 300 pairs of 25 independent Poisson trains against 99 circular shifts each. Under the
  # null every p-value is one of 1/100, ..., 1, equally likely; a Kolmogorov-Smirnov
  # distance of 0.15 from the uniform is far beyond what 300 draws reach (0.13 is its
  # 1-in-10,000 level for independent p-values) and far below the distance of a test that
  # is biased (all p-values at most 1/2 would give 0.5).
  set.seed(22)
  x <- lapply(stats::setNames(1:25, sprintf("c%02d", 1:25)), function(k) poisson_train(3, c(0, 100)))
  sig <- pair_significance(x, dt = 0.01, n_surrogates = 99, seed = 2, rec_time = c(0, 100))
  expect_identical(nrow(sig), 300L)
  p <- sig$p
  expect_true(all(p > 0 & p <= 1))
  grid <- (1:100) / 100
  distance <- max(abs(stats::ecdf(p)(grid) - grid))
  expect_lt(distance, 0.15)
  expect_lt(mean(p <= 0.05), 0.12)
  expect_gt(mean(p > 0.5), 0.35)
  expect_lt(sum(sig$p_adjusted < 0.05), 3)
})

test_that("the values are those of the statistic on surrogates() with the same seed", {
  set.seed(23)
  x <- planted_pair(4, c(0, 50), 0.2)
  x$d <- poisson_train(2, c(0, 50))
  n <- 30
  for (statistic in c("tiling", "correlation_index")) {
    fun <- if (statistic == "tiling") tiling_matrix else correlation_index
    sig <- pair_significance(x, statistic, dt = 0.01, n_surrogates = n, null = "jitter", seed = 3,
                             width = 0.05, rec_time = c(0, 50))
    draws <- surrogates(x, n, null = "jitter", width = 0.05, rec_time = c(0, 50), seed = 3)
    null <- vapply(draws, function(s) {
      m <- fun(s, 0.01, rec_time = c(0, 50))
      m[cbind(sig$cell1, sig$cell2)]
    }, numeric(nrow(sig)))
    observed <- fun(x, 0.01, rec_time = c(0, 50))[cbind(sig$cell1, sig$cell2)]
    p <- (1 + rowSums(null >= observed)) / (1 + n)
    expect_identical(sig$observed, observed, label = statistic)
    expect_equal(sig$null_mean, rowMeans(null), tolerance = 1e-12, label = statistic)
    expect_identical(sig$null_sd, apply(null, 1, stats::sd), label = statistic)
    expect_equal(sig$z, (observed - rowMeans(null)) / apply(null, 1, stats::sd),
                 tolerance = 1e-10, label = statistic)
    expect_identical(sig$p, p, label = statistic)
    expect_identical(sig$p_adjusted, stats::p.adjust(p, "BH"), label = statistic)
  }
})

test_that("the same seed gives identical results sequentially and on two workers", {
  skip_if_not_installed("future")
  set.seed(24)
  x <- planted_pair(4, c(0, 60), 0.2)
  run <- function() pair_significance(x, dt = 0.005, n_surrogates = 40, seed = 4, rec_time = c(0, 60))
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  sequential <- run()
  # The workers are new R processes: they find the installed package under test through
  # the library path, which R_LIBS passes on as the plan starts them.
  old_libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  on.exit(if (is.na(old_libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = old_libs),
          add = TRUE)
  future::plan("multisession", workers = 2)
  on_workers <- run()
  expect_identical(on_workers, sequential)
  # The surrogates came from the workers' own package: both pids differ from this one.
  pids <- future.apply::future_lapply(1:2, function(k) Sys.getpid(), future.chunk.size = 1)
  expect_false(any(unlist(pids) == Sys.getpid()))
})

test_that("progress is reported once per surrogate", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  # Only the progressor of the surrogates is looked at: the statistic may report its own.
  steps <- list()
  x <- list(a = c(1, 2, 3), b = c(1.5, 2.5), c = 4)
  withCallingHandlers(pair_significance(x, dt = 0.1, n_surrogates = 7, seed = 1), progression = function(p) {
    steps[[p$progressor_uuid]] <<- c(steps[[p$progressor_uuid]], p$type)
  })
  ours <- Filter(function(s) sum(s == "update") == 7, steps)
  expect_length(ours, 1)
  expect_identical(ours[[1]], c("initiate", rep("update", 7), "finish"))
})

test_that("a recording of fewer than two cells has no pair to test", {
  for (x in list(list(a = c(1, 2, 3)), list())) {
    sig <- pair_significance(x, dt = 0.1, n_surrogates = 5, seed = 1, rec_time = c(0, 4))
    expect_s3_class(sig, "brivane_significance")
    expect_identical(nrow(sig), 0L)
    expect_identical(names(sig), c("cell1", "cell2", "observed", "null_mean", "null_sd", "z",
                                   "p", "p_adjusted", "n_null"))
    expect_output(print(sig), "of 0 pairs")
  }
})

test_that("pairs are tested as asked, cell1 first in the recording's order", {
  set.seed(25)
  x <- planted_pair(4, c(0, 40), 0.3)
  x$d <- poisson_train(3, c(0, 40))
  all_pairs <- pair_significance(x, dt = 0.01, n_surrogates = 25, seed = 5, rec_time = c(0, 40))
  expect_identical(paste(all_pairs$cell1, all_pairs$cell2),
                   c("a b", "a c", "a d", "b c", "b d", "c d"))
  cases <- list(
    names = rbind(c("d", "b"), c("a", "c")),
    positions = rbind(c(4, 2), c(1, 3)),
    data_frame = data.frame(first = c("d", "a"), second = c("b", "c"))
  )
  for (label in names(cases)) {
    some <- pair_significance(x, dt = 0.01, n_surrogates = 25, seed = 5, selected = cases[[label]],
                              rec_time = c(0, 40))
    expect_identical(some$cell1, c("b", "a"), label = label)
    expect_identical(some$cell2, c("d", "c"), label = label)
    # The surrogates do not depend on the pairs asked for.
    same <- match(paste(some$cell1, some$cell2), paste(all_pairs$cell1, all_pairs$cell2))
    for (column in c("observed", "null_mean", "null_sd", "z", "p")) {
      expect_identical(some[[column]], all_pairs[[column]][same], label = paste(label, column))
    }
    expect_identical(some$p_adjusted, stats::p.adjust(some$p, "BH"), label = label)
  }
})

test_that("a pair with a NaN observed value is left out of the adjustment", {
  set.seed(26)
  x <- planted_pair(4, c(0, 40), 0.3)
  x$silent <- numeric()
  sig <- pair_significance(x, dt = 0.01, n_surrogates = 20, seed = 6, rec_time = c(0, 40))
  silent <- sig$cell2 == "silent"
  expect_true(all(is.nan(sig$observed[silent])))
  expect_true(all(is.na(sig$z[silent]) & is.na(sig$p[silent]) & is.na(sig$p_adjusted[silent])))
  expect_identical(sig$p_adjusted[!silent], stats::p.adjust(sig$p[!silent], "BH"))
  expect_false(anyNA(sig$p[!silent]))
})

test_that("surrogate values that are NaN are left out of their pair's null", {
  layout <- Brivane:::new_layout(list(a = 1, b = 2, c = 3), c(0, 10))
  tested <- list(cell1 = c(1L, 1L, 2L), cell2 = c(2L, 3L, 3L))
  null <- rbind(c(0.1, NaN, 0.3, 0.5),
                c(NaN, NaN, NaN, NaN),
                c(0.2, 0.2, NaN, 0.2))
  sig <- Brivane:::new_significance(layout, tested, c(0.3, 0.1, 0.2), null,
                                    list(statistic = "tiling", dt = 1, n_surrogates = 4, null = "shift"))
  expect_identical(sig$n_null, c(3L, 0L, 3L))
  expect_equal(sig$null_mean, c(0.3, NA, 0.2))
  expect_equal(sig$null_sd, c(0.2, NA, 0))
  expect_equal(sig$p, c(3 / 4, NA, 1))  # ties with the observed value count as at least it
  expect_equal(sig$z, c(0, NA, NaN))    # a null without spread: 0 / 0
  expect_equal(sig$p_adjusted, c(1, NA, 1))
})

test_that("the table prints, subsets and turns into a matrix over the cells", {
  set.seed(27)
  x <- planted_pair(4, c(0, 40), 0.3)
  sig <- pair_significance(x, dt = 0.01, n_surrogates = 99, seed = 7, rec_time = c(0, 40))
  expect_output(print(sig), paste0("Significance of the tiling coefficient \\(dt = 0.01\\) ",
                                   "of 3 pairs against 99 circular-shift surrogates"))
  found <- sum(sig$p_adjusted < 0.05)
  expect_output(print(sig), sprintf("\n%d pair%s with adjusted p < 0.05\n", found,
                                    if (found == 1) "" else "s"), fixed = TRUE)
  expect_output(print(sig, n = 1), "... and 2 more pairs", fixed = TRUE)
  expect_output(expect_warning(print(sig, top = 1), "`top` of print() for a significance table is deprecated: use `n`.",
                               fixed = TRUE, class = "brivane_deprecated"),
                "... and 2 more pairs", fixed = TRUE)
  for (value in c("p", "z", "observed")) {
    m <- as.matrix(sig, value)
    expect_identical(dimnames(m), list(c("a", "b", "c"), c("a", "b", "c")))
    expect_identical(m, t(m))
    expect_true(all(is.na(diag(m))))
    expect_identical(m[cbind(sig$cell1, sig$cell2)], sig[[value]])
  }
  first <- sig[1, ]
  expect_s3_class(first, "brivane_significance")
  expect_output(print(first), "of 1 pair against 99")
  expect_identical(dim(as.matrix(first)), c(3L, 3L))
  expect_false(inherits(sig[, c("cell1", "p")], "brivane_significance"))
})

test_that("bad arguments to pair_significance are refused with a message that names them", {
  x <- list(a = c(1, 2, 3), b = c(1.5, 2.5), c = 4)
  cases <- list(
    list(args = list(x, dt = 0), message = "`dt` must be a positive number"),
    list(args = list(x, dt = 1, n_surrogates = 0), message = "`n_surrogates` must be a positive whole number"),
    list(args = list(x, "sttc", dt = 1), message = '`statistic` must be one of "tiling", "correlation_index", not "sttc".'),
    list(args = list(x, dt = 1, null = NA), message = '`null` must be one of "shift", "jitter", "shuffle", not NA.'),
    list(args = list(x, dt = 1, width = 1e308),
         message = "`width` (1e+308 s) is longer than the recording (3 s)"),
    list(args = list(x, dt = 1, null = "jitter"), message = "`width` must be given"),
    list(args = list(x, dt = 1, widht = 1), message = "`widht` is not an argument of pair_significance()."),
    list(args = list(x, dt = 1, selected = matrix(1:3, 1)), message = "`selected` must be cells, or a two-column matrix"),
    list(args = list(x, dt = 1, selected = rbind(c("a", "a"))), message = "`selected` pairs cell 1 with itself (row 1)"),
    list(args = list(x, dt = 1, selected = rbind(c("a", "b"), c("b", "a"))), message = "`selected` holds the pair in row 2 twice"),
    list(args = list(x, dt = 1, selected = rbind(c("a", "z"))), message = "`selected` names cells that are not in `x`: 'z'"),
    list(args = list(x, dt = 1, selected = rbind(c(1, 4))), message = "`selected` must hold cell positions from 1 to 3"),
    list(args = list(x, dt = 1, seed = NA), message = "`seed` must be a whole number or NULL")
  )
  for (case in cases) {
    expect_error(do.call(pair_significance, case$args), case$message, fixed = TRUE,
                 label = case$message)
  }
})

# cross_correlation's null ----

test_that("the independent-firing level is the rate product over every bin", {
  a <- c(1, 2.5, 4, 7.25)
  b <- c(0.5, 3, 8)
  for (signed in c(TRUE, FALSE)) {
    h <- cross_correlation(a, b, max_lag = 1, nbins = 8, signed = signed,
                           null = "independent", rec_time = c(0, 10))
    width <- if (signed) 0.25 else 0.125
    expected <- rep(4 * 3 * width / 10 * if (signed) 1 else 2, 8)
    expect_equal(h$null$expected, expected, tolerance = 1e-14, label = signed)
    expect_identical(h$null$lower, stats::qpois(0.025, h$null$expected))
    expect_identical(h$null$upper, stats::qpois(0.975, h$null$expected))
    expect_identical(h$counts, cross_correlation(a, b, 1, 8, signed)$counts)
  }
})

test_that("the jitter null is the mean and the quantiles of the surrogates' histograms", {
  set.seed(28)
  x <- planted_pair(5, c(0, 100), 0.3)
  h <- cross_correlation(x$a, x$b, max_lag = 0.05, nbins = 20, null = "jitter",
                         width = 0.02, n_surrogates = 60, level = 0.9,
                         rec_time = c(0, 100), seed = 8)
  draws <- surrogates(x[c("a", "b")], 60, null = "jitter", width = 0.02, rec_time = c(0, 100),
                      seed = 8)
  counts <- vapply(draws, function(s) cross_correlation(s$a, s$b, 0.05, 20)$counts,
                   numeric(20))
  expect_equal(h$null$expected, rowMeans(counts))
  expect_equal(h$null$lower, apply(counts, 1, stats::quantile, 0.05, names = FALSE))
  expect_equal(h$null$upper, apply(counts, 1, stats::quantile, 0.95, names = FALSE))
  expect_identical(h$null$level, 0.9)
  # The shared spikes, within 2 ms of each other, stand far above the band at lag 0 and
  # nowhere else.
  expect_identical(which(h$counts > h$null$upper), c(10L, 11L))
  expect_true(all(h$counts[c(10, 11)] > 1.5 * h$null$upper[c(10, 11)]))
  expect_identical(
    cross_correlation(x$a, x$b, 0.05, 20, null = "jitter", width = 0.02,
                      n_surrogates = 60, level = 0.9, rec_time = c(0, 100), seed = 8),
    h)
})

test_that("the plot draws the band within its axes", {
  x <- list(a = c(1, 2, 3, 4), b = c(1.01, 2.02, 2.95, 6))
  h <- cross_correlation(x$a, x$b, max_lag = 0.2, nbins = 8, null = "jitter",
                         width = 0.5, n_surrogates = 20, rec_time = c(0, 7), seed = 9)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(h))
  expect_gte(graphics::par("usr")[4], max(h$null$upper, h$counts))
  plot(h, band = FALSE)
  expect_lt(graphics::par("usr")[4], 1.2 * max(h$null$upper, h$counts))
})

test_that("bad arguments for the null are refused with a message that names them", {
  a <- c(1, 2, 3)
  b <- c(1.5, 2.5)
  cases <- list(
    list(args = list(null = "jitter"), message = "`width` must be given for the jitter null"),
    list(args = list(null = "independent", width = 1), message = "`width` is for the jitter null"),
    list(args = list(null = "jitter", width = 1, n_surrogates = 0), message = "`n_surrogates` must be a positive whole number"),
    list(args = list(null = "independent", level = 1), message = "`level` must be a number between 0 and 1"),
    list(args = list(null = "poisson"), message = '`null` must be one of "none", "jitter", "independent", not "poisson".')
  )
  for (case in cases) {
    expect_error(do.call(cross_correlation, c(list(a, b, 1, 4), case$args)), case$message,
                 fixed = TRUE, label = case$message)
  }
})

# printed form, summary, table and figure ----

significance_trio <- function() {
  set.seed(41)
  a <- sort(runif(300, 0, 40))
  b <- sort(c(a[seq(1, 300, by = 3)] + 0.001, runif(100, 0, 40)))
  list(a = a, b = b, c = sort(runif(300, 0, 40)))
}

test_that("the printed form tells the null and its settings", {
  sig <- pair_significance(significance_trio(), dt = 0.01, n_surrogates = 19, null = "jitter",
                           width = 0.5, seed = 2, rec_time = c(0, 40))
  lines <- format(sig)
  expect_identical(lines[2L], "null = \"jitter\", n_surrogates = 19, width = 0.5 s, seed = 2")
  expect_identical(capture.output(print(sig)), lines)
  expect_length(format(sig, n = 1), length(lines) - 1L)
  s <- summary(sig)
  expect_identical(c(s$pairs, s$tested), c(3L, 3L))
  expect_identical(s$significant, sum(sig$p_adjusted < 0.05))
  expect_output(print(s), "3 of 3 pairs tested (tiling, dt = 0.01, null = \"jitter\", n_surrogates = 19)",
                fixed = TRUE)
  df <- as.data.frame(sig)
  expect_identical(class(df), "data.frame")
  expect_null(attr(df, "settings"))
  expect_identical(df$z, sig$z)
})

test_that("the figure highlights the pairs above chance", {
  sig <- pair_significance(significance_trio(), dt = 0.01, n_surrogates = 99, seed = 3,
                           rec_time = c(0, 40))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(sig)
  expect_identical(drawn, which(sig$p_adjusted < 0.05))
  expect_identical(sig$cell2[drawn], "b")
  expect_identical(plot(sig, alpha = 1e-9), integer())
  expect_error(plot(sig, pairs = 1), "`pairs` is not an argument of plot() for a significance table",
               fixed = TRUE)
})

# nulls on independent trains ----

# Independent bursty trains: bursts of 4 to 10 spikes 5 to 15 ms apart at 0.2 Hz on a
# Poisson background of 1 Hz, over `len` seconds.
bursty_trains <- function(n, len) {
  x <- lapply(seq_len(n), function(k) {
    starts <- sort(stats::runif(stats::rpois(1, 0.2 * len), 0, len - 1))
    volleys <- lapply(starts, function(t0) {
      t0 + c(0, cumsum(stats::runif(sample(3:9, 1), 0.005, 0.015)))
    })
    sort(c(stats::runif(stats::rpois(1, len), 0, len), unlist(volleys)))
  })
  stats::setNames(x, sprintf("c%02d", seq_len(n)))
}

test_that("each null's false positives on independent Poisson and bursty trains", {
  # 16 trains (120 pairs) of 200 s, 99 surrogates. On Poisson trains every null holds its
  # level; on bursty trains the shift and the jitter do, and the interval shuffle, whose
  # surrogates lack the bursts, gives z-scores that spread wider than the shift's.
  set.seed(73)
  poisson <- lapply(1:16, function(k) sort(stats::runif(stats::rpois(1, 600), 0, 200)))
  names(poisson) <- sprintf("c%02d", 1:16)
  bursty <- bursty_trains(16, 200)
  test <- function(x, null, width = NULL) {
    suppressWarnings(pair_significance(x, dt = 0.005, n_surrogates = 99, null = null,
                                       width = width, rec_time = c(0, 200), seed = 5))
  }
  for (case in list(list("shift"), list("jitter", 0.05), list("shuffle"))) {
    sig <- test(poisson, case[[1]], case[2][[1]])
    expect_lte(mean(sig$p < 0.05), 0.1, label = paste("Poisson", case[[1]]))
  }
  shift <- test(bursty, "shift")
  jitter <- test(bursty, "jitter", 0.05)
  shuffle <- test(bursty, "shuffle")
  expect_lte(mean(shift$p < 0.05), 0.1)
  expect_lte(mean(jitter$p < 0.05), 0.1)
  expect_gt(stats::sd(shuffle$z), stats::sd(shift$z))
})

test_that("the interval shuffle warns about bursty trains, and only about them", {
  set.seed(74)
  bursty <- bursty_trains(4, 100)
  poisson <- lapply(1:4, function(k) sort(stats::runif(stats::rpois(1, 300), 0, 100)))
  names(poisson) <- names(bursty)
  message <- "4 of 4 trains are bursty"
  expect_warning(pair_significance(bursty, dt = 0.005, n_surrogates = 3, null = "shuffle",
                                   rec_time = c(0, 100), seed = 1), message)
  expect_warning(surrogates(bursty, 2, null = "shuffle", rec_time = c(0, 100), seed = 1),
                 'Use null = "shift", or "jitter" with a `width`.', fixed = TRUE)
  expect_silent(surrogates(poisson, 2, null = "shuffle", rec_time = c(0, 100), seed = 1))
  expect_silent(surrogates(bursty, 2, null = "shift", rec_time = c(0, 100), seed = 1))
  # once, however many trains are bursty
  expect_identical(sum(vapply(list(1), function(i) {
    w <- 0L
    withCallingHandlers(surrogates(bursty, 2, null = "shuffle", rec_time = c(0, 100), seed = 1),
                        warning = function(c) { w <<- w + 1L; invokeRestart("muffleWarning") })
    w
  }, integer(1))), 1L)
})

test_that("the print shows the null and every setting", {
  x <- list(a = c(1, 2, 3), b = c(1.001, 2.5, 3.001), c = c(0.5, 4))
  sig <- pair_significance(x, dt = 0.01, n_surrogates = 9, null = "jitter", width = 0.1,
                           rec_time = c(0, 5), seed = 12)
  out <- capture.output(print(sig))
  expect_match(out[1], "tiling coefficient \\(dt = 0.01\\) of 3 pairs", fixed = FALSE)
  expect_identical(out[2], "null = \"jitter\", n_surrogates = 9, width = 0.1 s, seed = 12")
})
