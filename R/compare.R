#' Compare groups of recordings
#'
#' Compares the summary measures of recordings between groups (conditions, treatments,
#' genotypes), per level of a second factor such as the day in vitro when `over` is given,
#' with the well or culture as the experimental unit: the channels of a recording are not
#' independent of one another, and neither are the recordings of one culture on successive
#' days.
#'
#' Each measure is first summarised per unit: the mean of the unit's rows (recordings) in a
#' group and, with `over`, at a level of `over`. Every group is compared with the first, the
#' reference (the first level of a factor, else the first value in sorted order; make `by` a
#' factor to choose it): the estimate is the difference of the group's mean from the
#' reference's, with its confidence interval, its p-value and a standardised effect size.
#'
#' @section Which test, and why:
#' * `"mixed"`: a linear mixed-effects model with a random intercept per unit (Laird & Ware
#'   1982), fitted by restricted maximum likelihood with lme4 (Bates et al. 2015), one cell
#'   mean per group (and level of `over`): `value ~ 0 + cell + (1 | unit)`. It is the test
#'   for units seen more than once (a culture recorded on several days, or several times a
#'   day): the random intercept takes up what a unit's recordings share, so that they are
#'   not counted as independent. The contrasts and their confidence intervals are Wald's,
#'   on Student's t with the degrees of freedom of the stratum the contrast is estimated in
#'   (Pinheiro & Bates 2000, section 2.4.2): the number of units less the number of groups
#'   when each unit belongs to one group, and the number of rows less the number of units
#'   and of the other cell means when every unit is seen in every group. The
#'   overall test of more than two groups is the Wald F test of the same contrasts.
#' * `"permutation"`: a permutation test of the difference of the group means of the unit
#'   values (Fisher 1935; Pitman 1937): the group labels are exchanged among the units
#'   (signs of the within-unit differences are flipped when every unit is seen in both
#'   groups), all relabellings when there are at most `n_permutations` of them, else
#'   `n_permutations` random ones besides the observed one, with the p-value
#'   (b + 1) / (B + 1) (Phipson & Smyth 2010). The confidence interval holds the shifts of
#'   the group's values that the same test does not reject at the level 1 - `conf_level`
#'   (Pitman 1937): with few units it may be unbounded (`-Inf`, `Inf`), as it must be
#'   when no relabelling is rare enough to reject (3 units against 3 have 20 relabellings,
#'   so no two-sided p-value falls below 0.1). More than two groups are tested overall
#'   with the between-group sum of squares as the statistic.
#' * `"rank"`: Wilcoxon's rank-sum test (signed-rank test when every unit is seen in both
#'   groups; Wilcoxon 1945), with the Hodges-Lehmann estimate of the shift and its
#'   confidence interval (Hodges & Lehmann 1963; [stats::wilcox.test()]) as the estimate,
#'   and Kruskal & Wallis's test (1952) overall for more than two groups.
#' * `"auto"` (the default): the mixed model where some unit has more than one row and lme4
#'   is installed; else the permutation test, with a message when lme4 is missing (Debian:
#'   r-cran-lme4). The permutation and rank tests never pool the levels of `over`: each
#'   level is tested on its own, and several rows of a unit become their mean.
#'
#' The effect size is the estimate over the standard deviation of the unit values
#' (Cohen 1988): the pooled within-group deviation of the unit means, the deviation of
#' the within-unit differences for units seen in both groups, and the square root of the
#' sum of the two variance components for the mixed model. p-values are not adjusted for
#' the several measures and levels compared; [stats::p.adjust()] does that on the `p`
#' column.
#'
#' @references
#' Bates D, Maechler M, Bolker B, Walker S (2015). Fitting linear mixed-effects models
#' using lme4. Journal of Statistical Software 67(1), 1-48.
#'
#' Cohen J (1988). Statistical Power Analysis for the Behavioral Sciences, 2nd ed.
#' Lawrence Erlbaum.
#'
#' Fisher RA (1935). The Design of Experiments. Oliver & Boyd.
#'
#' Hodges JL, Lehmann EL (1963). Estimates of location based on rank tests. Annals of
#' Mathematical Statistics 34, 598-611.
#'
#' Kruskal WH, Wallis WA (1952). Use of ranks in one-criterion variance analysis. Journal
#' of the American Statistical Association 47, 583-621.
#'
#' Laird NM, Ware JH (1982). Random-effects models for longitudinal data. Biometrics 38,
#' 963-974.
#'
#' Phipson B, Smyth GK (2010). Permutation p-values should never be zero. Statistical
#' Applications in Genetics and Molecular Biology 9(1), 39.
#'
#' Pinheiro JC, Bates DM (2000). Mixed-Effects Models in S and S-PLUS. Springer.
#'
#' Pitman EJG (1937). Significance tests which may be applied to samples from any
#' populations. Journal of the Royal Statistical Society, Supplement 4, 119-130.
#'
#' Wilcoxon F (1945). Individual comparisons by ranking methods. Biometrics Bulletin 1,
#' 80-83.
#'
#' @param x A batch from [analyse_recordings()], whose table of recordings may carry design
#'   columns (condition, day, culture, well, ...) besides the measures, or a data frame of
#'   one row per recording with the same kind of columns. The rows of recordings that
#'   failed are left out.
#' @param by The column that names each row's group.
#' @param over `NULL`, or a column whose levels are compared one by one (the day in vitro).
#' @param unit `NULL`, or the column naming the experimental unit (the well or culture);
#'   with `NULL` every row is a unit of its own.
#' @param measures The columns to compare; by default those of the batch's table that are
#'   present among `mean_rate`, `burst_rate`, `share_in_bursts`, `network_burst_rate`,
#'   `tiling_mean`, `tiling_p90` and `correlation_index_mean`, else every numeric column
#'   that is not a design column.
#' @param test `"auto"`, `"mixed"`, `"permutation"` or `"rank"` (see Which test, and why).
#' @param conf_level The confidence level of the intervals.
#' @param n_permutations The largest number of relabellings the permutation test
#'   enumerates, and the number it draws when there are more.
#' @param seed A whole number that fixes the random relabellings, or `NULL` to draw them
#'   from the session's random numbers.
#' @return An object of class `brivane_comparison`. `as.data.frame()` gives one row per
#'   measure, contrast and level of `over`: `measure`, the level of `over` (a column of
#'   that name), `contrast` (`"group - reference"`), `estimate`, `conf_low`, `conf_high`,
#'   `p`, `p_overall` (the test of all groups at once; `p` itself for two groups),
#'   `effect_size`, `n_units` and `test`; with `what = "groups"`, the summary of each
#'   group: `n_units`, `n_rows`, `mean`, `sd`, `conf_low`, `conf_high` (a t interval of the
#'   mean over units) and `median`. See [plot.brivane_comparison()] for its figures.
#' @seealso [analyse_recordings()], [plot.brivane_comparison()].
#' @examples
#' set.seed(1)
#' design <- expand.grid(culture = 1:4, day = c(7, 14, 21), condition = c("control", "drug"))
#' design$culture <- paste(design$condition, design$culture)
#' design$well <- rep(paste0(rep(c("A", "B"), each = 6), 1:6), 2)[seq_len(nrow(design))]
#' culture_effect <- rnorm(8, sd = 0.5)[match(design$culture, unique(design$culture))]
#' design$burst_rate <- 2 + culture_effect + (design$condition == "drug") +
#'   rnorm(nrow(design), sd = 0.3)
#' design$mean_rate <- 5 + culture_effect + rnorm(nrow(design), sd = 0.3)
#' cmp <- compare_groups(design, by = "condition", over = "day", unit = "culture",
#'                       test = if (requireNamespace("lme4", quietly = TRUE)) "mixed" else "rank")
#' cmp
#' as.data.frame(cmp)
#' summary(cmp)
#' plot(cmp)
#' plot(cmp, type = "plate", measures = "burst_rate", level = 14)
#' @export
compare_groups <- function(x, by = "condition", over = NULL, unit = NULL, measures = NULL,
                           test = c("auto", "mixed", "permutation", "rank"),
                           conf_level = 0.95, n_permutations = 9999, seed = NULL) {
  rows <- comparison_rows(x)
  by <- check_column(by, rows, "by")
  if (!is.null(over)) over <- check_column(over, rows, "over")
  if (!is.null(unit)) unit <- check_column(unit, rows, "unit")
  design <- c(by, over, unit)
  if (anyDuplicated(design)) {
    stop_input("`by`, `over` and `unit` must name different columns: '%s' is named twice.",
               design[anyDuplicated(design)])
  }
  measures <- check_measures(measures, rows, design)
  test <- match_choice(test, c("auto", "mixed", "permutation", "rank"), "test")
  conf_level <- check_positive(conf_level, "conf_level")
  if (conf_level >= 1) stop_input("`conf_level` must lie between 0 and 1, not %s.", shown(conf_level))
  n_permutations <- check_count(n_permutations, "n_permutations")
  seed <- check_seed(seed)

  groups <- design_levels(rows[[by]], "by", by)
  if (length(groups) < 2L) {
    stop_input("`by` ('%s') must hold at least two groups, not %d.", by, length(groups))
  }
  levels_over <- if (!is.null(over)) design_levels(rows[[over]], "over", over)
  units <- if (is.null(unit)) seq_len(nrow(rows)) else design_levels(rows[[unit]], "unit", unit)
  frame <- data.frame(group = factor(as.character(rows[[by]]), levels = as.character(groups)),
                      over = if (is.null(over)) factor("all") else
                        factor(as.character(rows[[over]]), levels = as.character(levels_over)),
                      unit = if (is.null(unit)) factor(seq_len(nrow(rows))) else
                        factor(as.character(rows[[unit]])),
                      stringsAsFactors = FALSE)
  test <- choose_test(test, frame, unit)

  settings <- list(by = by, over = over, unit = unit, measures = measures, test = test,
                   conf_level = conf_level, n_permutations = n_permutations,
                   groups = groups, levels_over = levels_over)
  results <- with_seed(seed, lapply(measures, function(m) {
    compare_measure(frame, rows[[m]], m, settings)
  }))
  table <- do.call(rbind, lapply(results, `[[`, "table"))
  summaries <- do.call(rbind, lapply(results, `[[`, "groups"))
  rownames(table) <- rownames(summaries) <- NULL
  new_comparison(table, summaries, rows, settings)
}

new_comparison <- function(table, groups, rows, settings) {
  structure(list(table = table, groups = groups, rows = rows, settings = settings),
            class = "brivane_comparison")
}

# The measures every batch's table has, compared by default.
default_measures <- c("mean_rate", "burst_rate", "share_in_bursts", "network_burst_rate",
                      "tiling_mean", "tiling_p90", "correlation_index_mean")

# The rows to compare: a batch's recordings that were analysed, or the data frame itself.
comparison_rows <- function(x) {
  if (inherits(x, "brivane_batch")) {
    rows <- x$recordings
    if (!is.null(rows$error)) rows <- rows[is.na(rows$error), , drop = FALSE]
    if (!nrow(rows)) stop_input("`x` holds no recording that was analysed.")
    return(rows)
  }
  if (!is.data.frame(x)) {
    stop_input("`x` must be a batch from analyse_recordings() or a data frame of one row per recording, not %s.",
               describe(x))
  }
  if (!nrow(x)) stop_input("`x` has no rows.")
  x
}

# The name of one column of `rows`, given as `arg`.
check_column <- function(name, rows, arg) {
  if (!is.character(name) || length(name) != 1L || is.na(name)) {
    stop_input("`%s` must name a column of `x`, not %s.", arg, shown(name))
  }
  if (!name %in% names(rows)) {
    stop_input("`%s` names a column that `x` does not have: '%s'. Its columns: %s.", arg,
               name, paste(utils::head(names(rows), 30L), collapse = ", "))
  }
  name
}

check_measures <- function(measures, rows, design) {
  usable <- function(m) is.numeric(rows[[m]]) && any(is.finite(rows[[m]]))
  if (is.null(measures)) {
    measures <- intersect(default_measures, names(rows))
    if (!length(measures)) {
      measures <- setdiff(names(rows)[vapply(rows, is.numeric, logical(1))], design)
    }
    measures <- measures[vapply(measures, usable, logical(1))]
    if (!length(measures)) stop_input("`x` has no numeric column to compare: give `measures`.")
    return(measures)
  }
  if (!is.character(measures) || !length(measures) || anyNA(measures)) {
    stop_input("`measures` must name columns of `x`, not %s.", describe(measures))
  }
  missing <- setdiff(measures, names(rows))
  if (length(missing)) {
    stop_input("`measures` names columns that `x` does not have: %s.",
               paste0("'", missing, "'", collapse = ", "))
  }
  bad <- measures[!vapply(measures, usable, logical(1))]
  if (length(bad)) {
    stop_input("`measures` must name numeric columns with values: '%s' is not one.", bad[1L])
  }
  if (length(intersect(measures, design))) {
    stop_input("`measures` names a design column: '%s'.", intersect(measures, design)[1L])
  }
  unique(measures)
}

# The levels of a design column, in the order of its factor levels or sorted; NA is an
# error naming the row.
design_levels <- function(values, arg, name) {
  if (anyNA(values)) {
    stop_input("`%s` ('%s') is NA in row %d of `x`.", arg, name, which(is.na(values))[1L])
  }
  if (is.factor(values)) return(levels(droplevels(values)))
  sort(unique(values))
}

# Which test "auto" is, and whether the one asked for can be run.
choose_test <- function(test, frame, unit) {
  repeated <- anyDuplicated(frame$unit) > 0L
  if (test == "auto") {
    if (!repeated) return("permutation")
    if (has_lme4()) return("mixed")
    message("lme4 is not installed (Debian: r-cran-lme4), so the units seen more than once ",
            "are compared with a permutation test of their mean values per level instead ",
            "of a mixed model.")
    return("permutation")
  }
  if (test == "mixed") {
    if (!has_lme4()) {
      stop_input("`test = \"mixed\"` needs the package lme4 (Debian: r-cran-lme4): install it, or choose test = \"permutation\" or \"rank\".")
    }
    if (is.null(unit) || !repeated) {
      stop_input("`test = \"mixed\"` needs units seen more than once: give `unit`, the column of the well or culture, or choose test = \"permutation\" or \"rank\".")
    }
  }
  test
}

has_lme4 <- function() requireNamespace("lme4", quietly = TRUE)

# Evaluates `expr` with the random numbers fixed by `seed` (TRUE: the session's own), and
# leaves the session's generator as it was.
with_seed <- function(seed, expr) {
  if (isTRUE(seed)) return(expr)
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv()) else
    rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

# The comparison of one measure: the summary of each group, and the contrasts with the
# reference per level of `over`.
compare_measure <- function(frame, value, measure, settings) {
  keep <- is.finite(value)
  frame <- frame[keep, , drop = FALSE]
  frame$value <- as.double(value[keep])
  units <- unit_means(frame)
  groups <- group_summaries(units, measure, settings)
  table <- if (settings$test == "mixed") {
    mixed_contrasts(frame, settings)
  } else {
    do.call(rbind, lapply(levels(frame$over), function(level) {
      fallback_contrasts(units[units$over == level, , drop = FALSE], level, settings)
    }))
  }
  table <- cbind(data.frame(measure = rep(measure, nrow(table)), stringsAsFactors = FALSE),
                 table)
  list(table = name_over(table, settings), groups = name_over(groups, settings))
}

# The column `over` under its own name, typed as in the data, or gone without `over`.
name_over <- function(table, settings) {
  if (is.null(settings$over)) {
    table$over <- NULL
    return(table)
  }
  table$over <- settings$levels_over[match(as.character(table$over),
                                           as.character(settings$levels_over))]
  names(table)[names(table) == "over"] <- settings$over
  table
}

# The mean value of each unit in each group and level, with the number of rows it is of.
unit_means <- function(frame) {
  key <- interaction(frame$group, frame$over, frame$unit, drop = TRUE, lex.order = TRUE)
  first <- !duplicated(key)
  out <- frame[first, c("group", "over", "unit"), drop = FALSE]
  out$value <- as.vector(tapply(frame$value, key, mean))[match(key[first], levels(key))]
  out$n_rows <- as.vector(table(key))[match(key[first], levels(key))]
  rownames(out) <- NULL
  out
}

group_summaries <- function(units, measure, settings) {
  cells <- expand.grid(group = levels(units$group), over = levels(units$over),
                       stringsAsFactors = FALSE)
  stats <- lapply(seq_len(nrow(cells)), function(i) {
    v <- units$value[units$group == cells$group[i] & units$over == cells$over[i]]
    n <- length(v)
    m <- if (n) mean(v) else NA_real_
    s <- if (n > 1L) stats::sd(v) else NA_real_
    half <- if (n > 1L) stats::qt(1 - (1 - settings$conf_level) / 2, n - 1L) * s / sqrt(n) else NA_real_
    n_rows <- sum(units$n_rows[units$group == cells$group[i] & units$over == cells$over[i]])
    data.frame(n_units = n, n_rows = n_rows, mean = m, sd = s, conf_low = m - half,
               conf_high = m + half, median = if (n) stats::median(v) else NA_real_)
  })
  cbind(data.frame(measure = measure, over = cells$over, group = cells$group,
                   stringsAsFactors = FALSE), do.call(rbind, stats))
}

# One row of the contrasts' table.
contrast_row <- function(level, group, reference, estimate = NA_real_, conf = c(NA, NA),
                         p = NA_real_, effect_size = NA_real_, n_units = NA_integer_, test) {
  data.frame(over = level, contrast = sprintf("%s - %s", group, reference),
             estimate = estimate, conf_low = conf[1L], conf_high = conf[2L], p = p,
             p_overall = NA_real_, effect_size = effect_size, n_units = as.integer(n_units),
             test = test, stringsAsFactors = FALSE)
}

# Whether each unit is seen in one group only (between units) or in every group (within).
unit_design <- function(units) {
  per_unit <- tapply(as.integer(units$group), units$unit, function(g) length(unique(g)))
  per_unit <- per_unit[!is.na(per_unit)]
  if (all(per_unit == 1L)) return("between")
  if (all(per_unit == nlevels(droplevels(units$group)))) return("within")
  "mixed"
}

# The contrasts of every group with the reference, per level of `over`, from one mixed
# model over all levels.
mixed_contrasts <- function(frame, settings) {
  groups <- as.character(settings$groups)
  frame$cell <- interaction(frame$group, frame$over, drop = TRUE, sep = "\r")
  design <- unit_design(frame)
  n_units <- length(unique(frame$unit))
  df <- if (design == "between") {
    n_units - length(unique(frame$group))
  } else {
    nrow(frame) - n_units - (nlevels(frame$cell) - 1L)
  }
  fit <- if (nlevels(frame$cell) >= 1L && n_units < nrow(frame)) tryCatch(
    suppressMessages(suppressWarnings(lme4::lmer(value ~ 0 + cell + (1 | unit), data = frame))),
    error = function(e) NULL)
  label <- sprintf("mixed model (random intercept per %s)", settings$unit)
  if (is.null(fit)) {
    return(do.call(rbind, lapply(levels(frame$over), function(level) {
      do.call(rbind, lapply(groups[-1L], function(g) {
        contrast_row(level, g, groups[1L], test = label)
      }))
    })))
  }
  beta <- lme4::fixef(fit)
  cells <- sub("^cell", "", names(beta))
  vc <- as.matrix(stats::vcov(fit))
  components <- as.data.frame(lme4::VarCorr(fit))
  total_sd <- sqrt(sum(components$vcov))
  alpha <- 1 - settings$conf_level
  rows <- list()
  for (level in levels(frame$over)) {
    ref <- match(paste(groups[1L], level, sep = "\r"), cells)
    contrasts <- list()
    for (g in groups[-1L]) {
      k <- match(paste(g, level, sep = "\r"), cells)
      present <- frame$over == level & frame$group %in% c(g, groups[1L])
      n <- length(unique(frame$unit[present]))
      if (is.na(k) || is.na(ref) || df < 1L) {
        rows[[length(rows) + 1L]] <- contrast_row(level, g, groups[1L], n_units = n, test = label)
        next
      }
      L <- numeric(length(beta))
      L[k] <- 1
      L[ref] <- -1
      contrasts[[g]] <- L
      est <- sum(L * beta)
      se <- sqrt(drop(t(L) %*% vc %*% L))
      half <- stats::qt(1 - alpha / 2, df) * se
      rows[[length(rows) + 1L]] <- contrast_row(
        level, g, groups[1L], estimate = est, conf = est + c(-half, half),
        p = 2 * stats::pt(-abs(est / se), df), effect_size = est / total_sd, n_units = n,
        test = label)
    }
    if (length(contrasts)) {
      L <- do.call(rbind, contrasts)
      est <- L %*% beta
      f <- drop(t(est) %*% solve(L %*% vc %*% t(L)) %*% est) / nrow(L)
      overall <- stats::pf(f, nrow(L), df, lower.tail = FALSE)
      for (j in seq_len(length(rows))) {
        if (rows[[j]]$over == level && !is.na(rows[[j]]$estimate)) rows[[j]]$p_overall <- overall
      }
    }
  }
  do.call(rbind, rows)
}

# The contrasts of every group with the reference at one level of `over`, from the unit
# means, by a permutation or rank test.
fallback_contrasts <- function(units, level, settings) {
  groups <- as.character(settings$groups)
  design <- unit_design(units)
  if (design == "mixed") {
    stop_input("Some units of `unit` ('%s') are seen in several groups and others in one: only the mixed model (test = \"mixed\") compares such a design.",
               settings$unit)
  }
  within <- design == "within" && nrow(units) > length(unique(units$unit))
  if (within && length(groups) > 2L) {
    stop_input("Units of `unit` ('%s') seen in each of more than two groups are compared by the mixed model only: choose test = \"mixed\".",
               settings$unit)
  }
  rows <- lapply(groups[-1L], function(g) {
    pair <- units[units$group %in% c(g, groups[1L]), , drop = FALSE]
    treated <- pair$value[pair$group == g]
    reference <- pair$value[pair$group == groups[1L]]
    n <- length(unique(pair$unit))
    if (within) {
      shared <- intersect(pair$unit[pair$group == g], pair$unit[pair$group == groups[1L]])
      treated <- pair$value[pair$group == g][match(shared, pair$unit[pair$group == g])]
      reference <- pair$value[pair$group == groups[1L]][match(shared, pair$unit[pair$group == groups[1L]])]
    }
    result <- two_group_test(treated, reference, within, settings)
    contrast_row(level, g, groups[1L], result$estimate, result$conf, result$p,
                 result$effect_size, n, result$test)
  })
  rows <- do.call(rbind, rows)
  rows$p_overall <- if (length(groups) == 2L) rows$p else overall_test(units, settings)
  rows
}

# The difference of `treated` from `reference` (paired when `within`), its interval, p
# and effect size.
two_group_test <- function(treated, reference, within, settings) {
  label <- if (settings$test == "rank") {
    if (within) "Wilcoxon signed-rank" else "Wilcoxon rank-sum"
  } else {
    if (within) "permutation (sign flips)" else "permutation"
  }
  empty <- list(estimate = NA_real_, conf = c(NA_real_, NA_real_), p = NA_real_,
                effect_size = NA_real_, test = label)
  if (length(treated) < 1L || length(reference) < 1L || (within && length(treated) < 2L) ||
      length(treated) + length(reference) < 3L) {
    return(empty)
  }
  d <- if (within) treated - reference
  spread <- if (within) stats::sd(d) else pooled_sd(treated, reference)
  if (settings$test == "rank") {
    w <- rank_test(treated, reference, within, settings$conf_level)
    estimate <- unname(w$estimate %||% NA_real_)
    return(list(estimate = estimate, conf = as.double(w$conf.int %||% c(NA, NA)),
                p = w$p.value, effect_size = estimate / spread, test = label))
  }
  perm <- if (within) {
    sign_flips(d, settings$n_permutations)
  } else {
    relabellings(treated, reference, settings$n_permutations)
  }
  estimate <- perm$observed(0)
  list(estimate = estimate, conf = shift_interval(perm, estimate, 1 - settings$conf_level),
       p = perm$p(0), effect_size = estimate / spread, test = label)
}

# Wilcoxon's test with the Hodges-Lehmann estimate and interval; without them where the
# values are too tied for the interval to be found (every difference the same).
rank_test <- function(treated, reference, within, conf_level) {
  run <- function(interval) suppressWarnings(stats::wilcox.test(
    treated, reference, paired = within, conf.int = interval, conf.level = conf_level))
  tryCatch(run(TRUE), error = function(e) run(FALSE))
}

pooled_sd <- function(a, b) {
  df <- length(a) + length(b) - 2L
  if (df < 1L) return(NA_real_)
  ss <- sum((a - mean(a))^2) + sum((b - mean(b))^2)
  sqrt(ss / df)
}

# The permutation distribution of the difference of means between `treated` and
# `reference` after `treated` is shifted by -delta: each relabelling's statistic is
# a + b * delta, so that p(delta) is found for any shift without relabelling again.
relabellings <- function(treated, reference, n_permutations) {
  z <- c(treated, reference)
  n1 <- length(treated)
  n <- length(z)
  sets <- if (choose(n, n1) <= n_permutations) {
    utils::combn(n, n1)
  } else {
    cbind(seq_len(n1), vapply(seq_len(n_permutations), function(i) sample.int(n, n1),
                              integer(n1)))
  }
  sets <- matrix(sets, nrow = n1)
  s0 <- colSums(matrix(z[sets], nrow = n1))
  m <- colSums(sets <= n1)
  a <- s0 / n1 - (sum(z) - s0) / (n - n1)
  b <- -m / n1 + (n1 - m) / (n - n1)
  permutation_null(a, b, observed = function(delta) mean(treated) - mean(reference) - delta)
}

# The same for the within-unit differences `d`, whose signs are flipped.
sign_flips <- function(d, n_permutations) {
  n <- length(d)
  signs <- if (2^n <= n_permutations) {
    t(as.matrix(expand.grid(rep(list(c(1, -1)), n))))
  } else {
    cbind(rep(1, n), matrix(sample(c(1, -1), n * n_permutations, replace = TRUE), nrow = n))
  }
  a <- colMeans(signs * d)
  b <- -colMeans(signs)
  permutation_null(a, b, observed = function(delta) mean(d) - delta)
}

# A permutation test whose statistics under the shift delta are a + b * delta: its
# two-sided p-value for any delta, counted with a tolerance for the rounding of equal
# statistics.
permutation_null <- function(a, b, observed) {
  list(observed = observed, p = function(delta) {
    t0 <- abs(observed(delta))
    tol <- 1e-9 * max(1, t0, abs(a))
    mean(abs(a + b * delta) >= t0 - tol)
  })
}

# The shifts that the permutation test does not reject at `alpha`, as c(low, high):
# bisection from the estimate (where p is 1) outwards, on each side; an end the test never
# rejects, however far, is infinite.
shift_interval <- function(perm, estimate, alpha) {
  scale <- max(abs(estimate), 1e-8)
  bound <- function(direction) {
    inside <- estimate
    step <- scale
    outside <- NA_real_
    for (i in 1:60) {
      probe <- estimate + direction * step
      if (perm$p(probe) <= alpha) {
        outside <- probe
        break
      }
      inside <- probe
      step <- step * 2
    }
    if (is.na(outside)) return(direction * Inf)
    for (i in 1:60) {
      middle <- (inside + outside) / 2
      if (perm$p(middle) <= alpha) outside <- middle else inside <- middle
    }
    inside
  }
  c(bound(-1), bound(1))
}

# The test of all groups at once at one level: Kruskal-Wallis, or a permutation test of
# the between-group sum of squares of the unit means.
overall_test <- function(units, settings) {
  units <- units[!is.na(units$value), , drop = FALSE]
  g <- droplevels(units$group)
  if (nlevels(g) < 2L) return(NA_real_)
  if (settings$test == "rank") return(stats::kruskal.test(units$value, g)$p.value)
  between <- function(labels) {
    means <- tapply(units$value, labels, mean)
    sum(tabulate(labels) * (means - mean(units$value))^2)
  }
  observed <- between(g)
  null <- vapply(seq_len(settings$n_permutations), function(i) between(sample(g)), numeric(1))
  (sum(null >= observed - 1e-9 * max(1, observed)) + 1) / (settings$n_permutations + 1)
}

# Methods ----

#' @rdname compare_groups
#' @param row.names,optional Not used.
#' @param what The table: `"contrasts"` (the default) or `"groups"`.
#' @param ... Nothing: any argument here is an error naming it.
#' @export
as.data.frame.brivane_comparison <- function(x, row.names = NULL, optional = FALSE,
                                             what = c("contrasts", "groups"), ...) {
  graphical_args(list(...), allowed = character(), fun = "as.data.frame() for a comparison")
  what <- match_choice(what, c("contrasts", "groups"), "what")
  if (what == "groups") x$groups else x$table
}

#' @rdname compare_groups
#' @param digits The significant digits of the printed numbers.
#' @export
format.brivane_comparison <- function(x, digits = 3L, ...) {
  graphical_args(list(...), allowed = character(), fun = "format() for a comparison")
  s <- x$settings
  t <- x$table
  design <- sprintf("%s%s, unit: %s", s$by, if (is.null(s$over)) "" else sprintf(" over %s", s$over),
                    if (is.null(s$unit)) "each row" else s$unit)
  head <- sprintf("Comparison of %d measure%s by %s; %s; %s intervals", length(s$measures),
                  if (length(s$measures) == 1L) "" else "s", design, test_label(s$test),
                  paste0(format(100 * s$conf_level), "%"))
  num <- function(v) formatC(v, digits = digits, format = "g")
  shown <- data.frame(measure = t$measure, stringsAsFactors = FALSE)
  if (!is.null(s$over)) shown[[s$over]] <- as.character(t[[s$over]])
  shown$contrast <- t$contrast
  shown$estimate <- num(t$estimate)
  shown$interval <- sprintf("[%s, %s]", num(t$conf_low), num(t$conf_high))
  shown$p <- format.pval(t$p, digits = 2L)
  shown$units <- t$n_units
  lines <- utils::capture.output(print(shown, row.names = FALSE))
  c(head, lines)
}

test_label <- function(test) {
  switch(test, mixed = "mixed model (random intercept per unit)",
         permutation = "permutation test of unit means", rank = "rank test of unit means")
}

#' @rdname compare_groups
#' @param n The number of rows printed.
#' @export
print.brivane_comparison <- function(x, n = 20L, ...) {
  graphical_args(list(...), allowed = character(), fun = "print() for a comparison")
  n <- check_count(n, "n")
  lines <- format(x)
  total <- length(lines) - 2L
  cat(utils::head(lines, n + 2L), sep = "\n")
  if (total > n) cat(sprintf("... and %d more rows: as.data.frame() has them all.\n", total - n))
  invisible(x)
}

#' @rdname compare_groups
#' @param object A comparison, from `compare_groups()`.
#' @export
summary.brivane_comparison <- function(object, ...) {
  graphical_args(list(...), allowed = character(), fun = "summary() for a comparison")
  structure(list(groups = object$groups, settings = object$settings),
            class = "summary.brivane_comparison")
}

#' @rdname compare_groups
#' @export
print.summary.brivane_comparison <- function(x, digits = 3L, ...) {
  graphical_args(list(...), allowed = character(), fun = "print() for a comparison's summary")
  g <- x$groups
  s <- x$settings
  cat(sprintf("Groups by %s, summarised over units (%s): mean, sd and %s interval\n", s$by,
              if (is.null(s$unit)) "each row" else s$unit,
              paste0(format(100 * s$conf_level), "%")))
  num <- function(v) formatC(v, digits = digits, format = "g")
  shown <- data.frame(measure = g$measure, stringsAsFactors = FALSE)
  if (!is.null(s$over)) shown[[s$over]] <- as.character(g[[s$over]])
  shown$group <- g$group
  shown$units <- g$n_units
  shown$rows <- g$n_rows
  shown$mean <- num(g$mean)
  shown$sd <- num(g$sd)
  shown$interval <- sprintf("[%s, %s]", num(g$conf_low), num(g$conf_high))
  shown$median <- num(g$median)
  print(shown, row.names = FALSE)
  invisible(x)
}

#' Figures of a comparison
#'
#' `type = "over"` draws each measure against the levels of `over` (or the groups, without
#' `over`): a point per unit, coloured by group and set a little apart, and each group's
#' mean joined by lines, with its confidence interval as bars. `type = "plate"` draws a
#' plate map of one measure: a value per well (the mean of the well's rows, at one level
#' of `over` when given), the wells named like "A1" to "H12" in the column `well`, on the
#' smallest common plate (6, 12, 24, 48, 96 or 384 wells) that holds them.
#'
#' @param x A comparison, from [compare_groups()].
#' @param type `"over"` or `"plate"`.
#' @param measures The measures drawn; by default every one compared (the first one for a
#'   plate map).
#' @param well The column of the rows naming each row's well, for the plate map.
#' @param level For the plate map with `over`: the level of `over` shown; by default the
#'   wells' mean over all levels.
#' @param ... Graphical parameters for the plot (`main`, `cex`, `pch`, `lwd`, ...).
#' @return `x`, invisibly.
#' @examples
#' rows <- data.frame(condition = rep(c("control", "drug"), each = 6),
#'                    well = c("A1", "A2", "A3", "B1", "B2", "B3",
#'                             "C1", "C2", "C3", "D1", "D2", "D3"),
#'                    burst_rate = c(2.1, 1.8, 2.4, 2.0, 2.2, 1.9,
#'                                   3.1, 3.3, 2.8, 3.0, 3.4, 2.9))
#' cmp <- compare_groups(rows, measures = "burst_rate", test = "rank")
#' plot(cmp)
#' plot(cmp, type = "plate")
#' @export
plot.brivane_comparison <- function(x, type = c("over", "plate"), measures = NULL,
                                    well = "well", level = NULL, ...) {
  type <- match_choice(type, c("over", "plate"), "type")
  graphics_args <- graphical_args(list(...), "plot() for a comparison")
  s <- x$settings
  if (is.null(measures)) measures <- if (type == "plate") s$measures[1L] else s$measures
  if (!is.character(measures) || !length(measures) || !all(measures %in% s$measures)) {
    stop_input("`measures` must name measures of the comparison (%s).",
               paste(s$measures, collapse = ", "))
  }
  if (type == "plate") {
    if (length(measures) != 1L) stop_input("`measures` names one measure for a plate map.")
    plate_map(x, measures, well, level, graphics_args)
  } else {
    if (!is.null(level)) stop_input("`level` is an argument of the plate map only (type = \"plate\").")
    measures_over(x, measures, graphics_args)
  }
  invisible(x)
}

# The colours of the groups.
group_colours <- function(n) grDevices::hcl.colors(max(n, 2L), "Dark 3")[seq_len(n)]

measures_over <- function(x, measures, args) {
  s <- x$settings
  n <- length(measures)
  cols <- ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / cols), cols), mar = c(4.2, 4.2, 2.5, 1))
  on.exit(graphics::par(old))
  groups <- as.character(s$groups)
  colours <- group_colours(length(groups))
  positions <- if (is.null(s$over)) NULL else if (is.numeric(s$levels_over)) s$levels_over else
    seq_along(s$levels_over)
  for (m in measures) {
    g <- x$groups[x$groups$measure == m, , drop = FALSE]
    frame <- data.frame(group = factor(as.character(x$rows[[s$by]]), levels = groups),
                        over = if (is.null(s$over)) "all" else as.character(x$rows[[s$over]]),
                        unit = if (is.null(s$unit)) seq_len(nrow(x$rows)) else as.character(x$rows[[s$unit]]),
                        value = x$rows[[m]], stringsAsFactors = FALSE)
    frame <- frame[is.finite(frame$value), , drop = FALSE]
    frame$over <- factor(frame$over)
    frame$unit <- factor(frame$unit)
    units <- unit_means(frame)
    over_levels <- if (is.null(s$over)) "all" else as.character(s$levels_over)
    at <- if (is.null(s$over)) seq_along(groups) else positions
    gap <- if (length(at) > 1L) min(diff(sort(at))) else 1
    offset <- (seq_along(groups) - (length(groups) + 1) / 2) * gap * 0.12
    place <- function(group, over) {
      i <- match(group, groups)
      if (is.null(s$over)) at[i] else at[match(over, over_levels)] + offset[i]
    }
    ux <- place(as.character(units$group), as.character(units$over))
    gx <- place(as.character(g$group), if (is.null(s$over)) rep("all", nrow(g)) else as.character(g[[s$over]]))
    ylim <- range(c(units$value, g$conf_low, g$conf_high), finite = TRUE)
    defaults <- list(x = ux, y = units$value, type = "n", xaxt = "n",
                     xlim = range(c(ux, gx), finite = TRUE) + c(-0.5, 0.5) * gap,
                     ylim = ylim, xlab = if (is.null(s$over)) s$by else s$over, ylab = m,
                     main = m)
    do.call(graphics::plot, utils::modifyList(defaults, args[intersect(names(args), c("main", "xlab", "ylab", "cex.main", "cex.lab", "cex.axis", "las"))]))
    if (is.null(s$over)) {
      graphics::axis(1, at = at, labels = groups)
    } else {
      graphics::axis(1, at = at, labels = over_levels)
    }
    point_args <- args[intersect(names(args), c("pch", "cex"))]
    for (i in seq_along(groups)) {
      mine <- units$group == groups[i]
      do.call(graphics::points, c(list(ux[mine], units$value[mine],
                                       col = grDevices::adjustcolor(colours[i], 0.6)),
                                  utils::modifyList(list(pch = 16, cex = 0.9), point_args)))
      gm <- g$group == groups[i] & is.finite(g$mean)
      ord <- order(gx[gm])
      lwd <- args$lwd %||% 2
      if (!is.null(s$over)) graphics::lines(gx[gm][ord], g$mean[gm][ord], col = colours[i], lwd = lwd)
      bars <- gm & is.finite(g$conf_low)
      graphics::arrows(gx[bars], g$conf_low[bars], gx[bars], g$conf_high[bars], angle = 90,
                       code = 3, length = 0.04, col = colours[i], lwd = lwd)
      graphics::points(gx[gm], g$mean[gm], pch = 23, bg = colours[i], col = "black", cex = 1.2)
    }
    graphics::legend("topleft", legend = groups, col = colours, pch = 16, lwd = 2, bty = "n",
                     cex = 0.85)
  }
}

# Common plates: rows by columns.
plate_formats <- list(c(2, 3), c(3, 4), c(4, 6), c(6, 8), c(8, 12), c(16, 24))

plate_map <- function(x, measure, well, level, args) {
  s <- x$settings
  rows <- x$rows
  if (!is.character(well) || length(well) != 1L || !well %in% names(rows)) {
    stop_input("`well` must name the column of the rows that holds each row's well (\"A1\" ... \"H12\"); the rows have none called %s.",
               if (is.character(well) && length(well) == 1L) sprintf("'%s'", well) else describe(well))
  }
  if (!is.null(level)) {
    if (is.null(s$over)) stop_input("`level` needs a comparison over levels (`over`).")
    if (length(level) != 1L || !as.character(level) %in% as.character(s$levels_over)) {
      stop_input("`level` must be one level of `over` ('%s'): %s.", s$over,
                 paste(s$levels_over, collapse = ", "))
    }
    rows <- rows[as.character(rows[[s$over]]) == as.character(level), , drop = FALSE]
  }
  names <- toupper(trimws(as.character(rows[[well]])))
  parsed <- regmatches(names, regexec("^([A-P])0*([0-9]+)$", names))
  bad <- which(lengths(parsed) != 3L)
  if (length(bad)) {
    stop_input("`well` ('%s') holds '%s', which is not a well's name such as \"A1\" or \"H12\".",
               well, rows[[well]][bad[1L]])
  }
  r <- match(vapply(parsed, `[`, "", 2L), LETTERS)
  c <- as.integer(vapply(parsed, `[`, "", 3L))
  fits <- vapply(plate_formats, function(f) max(r) <= f[1L] && max(c) <= f[2L], logical(1))
  if (!any(fits)) stop_input("`well` ('%s') names wells beyond a 384-well plate.", well)
  format <- plate_formats[[which(fits)[1L]]]
  key <- (r - 1L) * format[2L] + c
  values <- tapply(rows[[measure]], key, mean, na.rm = TRUE)
  group_of <- tapply(as.character(rows[[s$by]]), key, function(v) v[1L])
  filled <- as.integer(names(values))
  palette <- grDevices::hcl.colors(100, "viridis")
  range_v <- range(values, finite = TRUE)
  shade <- function(v) {
    if (diff(range_v) == 0) return(palette[50L])
    palette[pmax(1L, pmin(100L, 1L + floor(99 * (v - range_v[1L]) / diff(range_v))))]
  }
  old <- graphics::par(mar = c(3, 3, 3.5, 6))
  on.exit(graphics::par(old))
  title <- args$main %||% sprintf("%s per well%s", measure,
                                  if (is.null(level)) "" else sprintf(" (%s %s)", s$over, level))
  graphics::plot(NA, xlim = c(0.5, format[2L] + 0.5), ylim = c(format[1L] + 0.5, 0.5),
                 axes = FALSE, xlab = "", ylab = "", asp = 1, main = title)
  graphics::axis(3, at = seq_len(format[2L]), tick = FALSE, line = -0.8, cex.axis = 0.8)
  graphics::axis(2, at = seq_len(format[1L]), labels = LETTERS[seq_len(format[1L])],
                 tick = FALSE, las = 1, line = -0.8, cex.axis = 0.8)
  all_r <- rep(seq_len(format[1L]), each = format[2L])
  all_c <- rep(seq_len(format[2L]), format[1L])
  graphics::symbols(all_c, all_r, circles = rep(0.42, length(all_r)), inches = FALSE,
                    add = TRUE, fg = "grey70", bg = "grey95")
  fr <- (filled - 1L) %/% format[2L] + 1L
  fc <- (filled - 1L) %% format[2L] + 1L
  finite <- is.finite(values)
  groups <- as.character(s$groups)
  outline <- group_colours(length(groups))[match(group_of, groups)]
  graphics::symbols(fc[finite], fr[finite], circles = rep(0.42, sum(finite)), inches = FALSE,
                    add = TRUE, fg = outline[finite], bg = shade(values[finite]),
                    lwd = args$lwd %||% 3)
  graphics::legend("bottom", legend = groups, col = group_colours(length(groups)), pch = 1,
                   pt.lwd = 3, horiz = TRUE, bty = "n", inset = c(0, -0.1), xpd = NA,
                   cex = args$cex %||% 0.8)
  # The colour scale, on the right, the largest value at the top.
  usr <- graphics::par("usr")
  x0 <- usr[2L] + 0.03 * diff(usr[1:2])
  width <- 0.03 * diff(usr[1:2])
  # The y axis runs downwards (row A at the top).
  bottom <- max(usr[3:4])
  top <- min(usr[3:4])
  steps <- seq(bottom, top, length.out = 101L)
  graphics::rect(x0, steps[-101L], x0 + width, steps[-1L], col = palette, border = NA,
                 xpd = NA)
  graphics::text(x0 + width * 1.3, c(bottom, top),
                 labels = formatC(range_v, digits = 3L, format = "g"), adj = 0, xpd = NA,
                 cex = 0.75)
}

