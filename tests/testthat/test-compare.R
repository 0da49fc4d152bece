# A generated experiment: 2 conditions x 3 days x 4 cultures, one recording of each culture
# a day, each culture with a level of its own; the drug raises the burst rate by 1.5 and
# leaves the firing rate alone. The session's random numbers are left as they were.
experiment <- function(seed = 7L, effect = 1.5) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  d <- expand.grid(culture = 1:4, day = c(7, 14, 28), condition = c("control", "drug"),
                   stringsAsFactors = FALSE)
  d$culture <- paste(d$condition, d$culture)
  level <- stats::rnorm(8, sd = 0.3)[match(d$culture, unique(d$culture))]
  d$burst_rate <- 2 + level + effect * (d$condition == "drug") + stats::rnorm(nrow(d), sd = 0.2)
  d$mean_rate <- 5 + level + stats::rnorm(nrow(d), sd = 0.2)
  d$well <- sprintf("%s%d", LETTERS[1 + (d$condition == "drug")],
                    as.integer(sub(".* ", "", d$culture)))
  d
}

# compare_groups ----

test_that("the planted effect on the burst rate is found and none on the rate, by every test", {
  d <- experiment()
  tests <- c(if (requireNamespace("lme4", quietly = TRUE)) "mixed", "permutation", "rank")
  for (test in tests) {
    for (over in list(NULL, "day")) {
      label <- sprintf("%s, over %s", test, if (is.null(over)) "none" else over)
      r <- as.data.frame(compare_groups(d, over = over, unit = "culture",
                                        measures = c("burst_rate", "mean_rate"),
                                        test = test, seed = 1))
      burst <- r[r$measure == "burst_rate", ]
      rate <- r[r$measure == "mean_rate", ]
      expect_equal(nrow(burst), if (is.null(over)) 1L else 3L, label = label)
      expect_true(all(burst$p < 0.05), label = label)
      expect_true(all(burst$conf_low > 0 & burst$conf_high > burst$estimate), label = label)
      expect_true(all(abs(burst$estimate - 1.5) < 0.6), label = label)
      expect_true(all(rate$p > 0.2), label = label)
      expect_true(all(rate$conf_low < 0 & rate$conf_high > 0), label = label)
      expect_true(all(burst$n_units == 8L), label = label)
      expect_match(burst$test, switch(test, mixed = "mixed model", permutation = "permutation",
                                      rank = "Wilcoxon rank-sum"), label = label)
      if (!is.null(over)) expect_equal(burst$day, c(7, 14, 28), label = label)
    }
  }
})

test_that("the mixed model's contrast is the difference of the means, tested on the units' stratum", {
  skip_if_not_installed("lme4")
  d <- experiment()
  r <- as.data.frame(compare_groups(d, unit = "culture", measures = "burst_rate",
                                    test = "mixed"))
  # Balanced, with a random intercept per culture: the group contrast is the t test of the
  # culture means on 8 - 2 degrees of freedom.
  means <- tapply(d$burst_rate, d$culture, mean)
  drug <- grepl("drug", names(means))
  classic <- stats::t.test(means[drug], means[!drug], var.equal = TRUE)
  expect_equal(r$estimate, unname(mean(means[drug]) - mean(means[!drug])), tolerance = 1e-8)
  expect_equal(r$p, classic$p.value, tolerance = 1e-5)
  expect_equal(c(r$conf_low, r$conf_high), as.double(classic$conf.int), tolerance = 1e-5)

  by_day <- as.data.frame(compare_groups(d, over = "day", unit = "culture",
                                         measures = "burst_rate", test = "mixed"))
  for (day in c(7, 14, 28)) {
    at <- d[d$day == day, ]
    expect_equal(by_day$estimate[by_day$day == day],
                 mean(at$burst_rate[at$condition == "drug"]) -
                   mean(at$burst_rate[at$condition == "control"]),
                 tolerance = 1e-8, label = sprintf("day %d", day))
  }
})

test_that("'auto' takes the mixed model for units seen again and the permutation test otherwise", {
  d <- experiment()
  once <- d[d$day == 7, ]
  expect_match(as.data.frame(compare_groups(once, unit = "culture"))$test[1L], "^permutation")
  expect_match(as.data.frame(compare_groups(once))$test[1L], "^permutation")
  skip_if_not_installed("lme4")
  expect_match(as.data.frame(compare_groups(d, unit = "culture"))$test[1L], "^mixed model")
})

test_that("the permutation test enumerates every relabelling and inverts itself into an interval", {
  cases <- list(
    list(control = 1:3, drug = 4:6, p = 2 / 20, conf = c(-Inf, Inf)),
    list(control = 1:4, drug = c(6, 7, 8, 10), p = 2 / 70, conf = c(2, 9)),
    list(control = c(1, 3, 2, 4), drug = c(2.5, 1.5, 3.5, 4.5), p = NA, conf = NULL)
  )
  for (case in cases) {
    rows <- data.frame(condition = rep(c("control", "drug"), c(length(case$control), length(case$drug))),
                       value = c(case$control, case$drug))
    r <- as.data.frame(compare_groups(rows, measures = "value", test = "permutation"))
    label <- paste(case$drug, collapse = " ")
    expect_equal(r$estimate, mean(case$drug) - mean(case$control), label = label)
    if (!is.na(case$p)) expect_equal(r$p, case$p, label = label)
    if (!is.null(case$conf)) {
      # The ends are the shifts where the groups stop being wholly apart.
      expect_equal(c(r$conf_low, r$conf_high), case$conf, tolerance = 1e-6, label = label)
    }
  }
  # The same drug group a little apart: the exact p-value counted by hand over choose(8, 4).
  control <- c(1, 3, 2, 4)
  drug <- c(2.5, 1.5, 3.5, 4.5)
  z <- c(control, drug)
  sets <- utils::combn(8, 4)
  stat <- apply(sets, 2, function(s) mean(z[s]) - mean(z[-s]))
  rows <- data.frame(condition = rep(c("control", "drug"), each = 4), value = z)
  r <- as.data.frame(compare_groups(rows, measures = "value", test = "permutation"))
  expect_equal(r$p, mean(abs(stat) >= abs(mean(drug) - mean(control)) - 1e-12))
})

test_that("drawn relabellings follow the seed, and p counts the observed one", {
  rows <- data.frame(condition = rep(c("a", "b"), each = 9), value = c(1:9, 3:11))
  run <- function(seed) {
    as.data.frame(compare_groups(rows, measures = "value", test = "permutation",
                                 n_permutations = 199, seed = seed))$p
  }
  expect_identical(run(3), run(3))
  expect_equal(run(3) * 200, round(run(3) * 200))
  expect_gte(run(3), 1 / 200)
})

test_that("units seen in both groups are compared within units", {
  rows <- data.frame(well = rep(sprintf("w%d", 1:5), 2),
                     condition = rep(c("baseline", "drug"), each = 5),
                     value = c(1, 2, 3, 4, 5, 1.5, 2.7, 3.2, 4.9, 6))
  d <- rows$value[6:10] - rows$value[1:5]
  perm <- as.data.frame(compare_groups(rows, unit = "well", measures = "value",
                                       test = "permutation"))
  expect_equal(perm$estimate, mean(d))
  expect_equal(perm$p, 2 / 32)
  expect_match(perm$test, "sign flips")
  rank <- as.data.frame(compare_groups(rows, unit = "well", measures = "value", test = "rank"))
  w <- stats::wilcox.test(rows$value[6:10], rows$value[1:5], paired = TRUE, conf.int = TRUE)
  expect_equal(rank$p, w$p.value)
  expect_equal(rank$estimate, unname(w$estimate))
  expect_equal(rank$effect_size, unname(w$estimate) / stats::sd(d))
  skip_if_not_installed("lme4")
  mixed <- as.data.frame(compare_groups(rows, unit = "well", measures = "value", test = "mixed"))
  paired <- stats::t.test(rows$value[6:10], rows$value[1:5], paired = TRUE)
  expect_equal(mixed$estimate, mean(d), tolerance = 1e-8)
  expect_equal(mixed$p, paired$p.value, tolerance = 1e-4)
})

test_that("several rows of a unit become one unit value in the fallback tests", {
  rows <- data.frame(culture = rep(sprintf("c%d", 1:6), each = 2),
                     condition = rep(c("a", "b"), each = 6),
                     value = c(1, 3, 2, 2, 4, 0, 5, 7, 6, 6, 8, 4))
  cmp <- compare_groups(rows, unit = "culture", measures = "value", test = "rank")
  r <- as.data.frame(cmp)
  g <- as.data.frame(cmp, what = "groups")
  expect_equal(r$n_units, 6L)
  expect_equal(g$n_units, c(3L, 3L))
  expect_equal(g$n_rows, c(6L, 6L))
  expect_equal(g$mean, c(2, 6))
  expect_equal(g$sd, c(0, 0))
  expect_equal(r$p, suppressWarnings(stats::wilcox.test(c(6, 6, 6), c(2, 2, 2)))$p.value)
})

test_that("more than two groups give a contrast each and a test of all at once", {
  rows <- data.frame(condition = factor(rep(c("none", "low", "high"), each = 5),
                                        levels = c("none", "low", "high")),
                     value = c(1:5, 3:7, 8:12))
  r <- as.data.frame(compare_groups(rows, measures = "value", test = "rank"))
  expect_equal(r$contrast, c("low - none", "high - none"))
  expect_equal(r$p_overall, rep(stats::kruskal.test(rows$value, rows$condition)$p.value, 2))
  perm <- as.data.frame(compare_groups(rows, measures = "value", test = "permutation",
                                       n_permutations = 999, seed = 1))
  expect_equal(perm$estimate, c(2, 7))
  expect_lt(perm$p_overall[1L], 0.01)
  skip_if_not_installed("lme4")
  rows$culture <- rep(sprintf("c%d", 1:5), 3)
  rows$culture <- paste(rows$condition, rows$culture)
  twice <- rbind(rows, transform(rows, value = value + 0.5))
  mixed <- as.data.frame(compare_groups(twice, unit = "culture", measures = "value",
                                        test = "mixed"))
  expect_equal(mixed$estimate, c(2, 7), tolerance = 1e-8)
  expect_lt(mixed$p_overall[1L], 0.001)
})

test_that("a batch's recordings are compared, the failed ones left out", {
  d <- experiment()
  d$error <- NA_character_
  d$error[1L] <- "The file is empty."
  d$burst_rate[1L] <- NA
  batch <- structure(list(recordings = d), class = "brivane_batch")
  r <- as.data.frame(compare_groups(batch, over = "day", unit = "culture", test = "rank"))
  expect_equal(sort(unique(r$measure)), c("burst_rate", "mean_rate"))
  g <- as.data.frame(compare_groups(batch, over = "day", unit = "culture", test = "rank"),
                     what = "groups")
  expect_equal(g$n_units[g$measure == "mean_rate" & g$day == 7 & g$group == "control"], 3L)
})

test_that("wrong arguments are errors that name them", {
  d <- experiment()
  cases <- list(
    list(args = list(by = "treatment"), error = "`by` names a column that `x` does not have: 'treatment'"),
    list(args = list(over = "condition"), error = "`by`, `over` and `unit` must name different columns"),
    list(args = list(measures = "well"), error = "`measures` must name numeric columns"),
    list(args = list(measures = "rate"), error = "`measures` names columns that `x` does not have: 'rate'"),
    list(args = list(test = "t"), error = "`test` must be one of \"auto\", \"mixed\""),
    list(args = list(conf_level = 1.5), error = "`conf_level` must lie between 0 and 1"),
    list(args = list(n_permutations = 0), error = "`n_permutations` must be a positive whole number"),
    list(args = list(by = "day", measures = "mean_rate", unit = "culture", test = "permutation"),
         error = "seen in each of more than two groups are compared by the mixed model only")
  )
  for (case in cases) {
    expect_error(do.call(compare_groups, c(list(d), case$args)), case$error,
                 label = paste(names(case$args), collapse = ","))
  }
  expect_error(compare_groups(list(1, 2)), "`x` must be a batch from analyse_recordings\\(\\) or a data frame")
  d$condition[3L] <- NA
  expect_error(compare_groups(d), "`by` \\('condition'\\) is NA in row 3")
  if (requireNamespace("lme4", quietly = TRUE)) {
    expect_error(compare_groups(d[d$day == 7 & !is.na(d$condition), ], unit = "culture", test = "mixed"),
                 "needs units seen more than once")
  }
})

test_that("a comparison prints, summarises and draws its figures", {
  d <- experiment()
  cmp <- compare_groups(d, over = "day", unit = "culture", test = "rank")
  out <- capture.output(print(cmp, n = 2))
  expect_match(out[1L], "^Comparison of 2 measures by condition over day, unit: culture; rank test")
  expect_length(out, 5L)
  expect_match(out[5L], "4 more rows")
  s <- capture.output(print(summary(cmp)))
  expect_length(s, 1L + 1L + 2L * 3L * 2L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cmp))
  expect_invisible(plot(cmp, type = "plate", level = 14, main = "day 14"))
  expect_error(plot(cmp, from = 3), "`from` is not an argument of plot\\(\\) for a comparison")
  expect_error(plot(cmp, type = "plate", well = "culture"), "`well` \\('culture'\\) holds 'control 1'")
  expect_error(plot(cmp, type = "plate", level = 3), "`level` must be one level of `over`")
  expect_error(plot(cmp, measures = "rate"), "`measures` must name measures of the comparison")
})
