# unit_checks ----

test_that("refractory violations are counted exactly, a spike detected twice included", {
  # Times in 1/1024 s, exact in binary: intervals of 1, 2, 2, 0, 7, 1 and 27 ticks.
  tick <- 1 / 1024
  train <- c(0, 1, 3, 5, 5, 12, 13, 40) * tick
  cases <- list(
    list(refractory = 2 * tick, violations = 3),   # an interval of exactly 2 ticks is allowed
    list(refractory = 2.5 * tick, violations = 5),
    list(refractory = 0.5 * tick, violations = 1),
    list(refractory = 30 * tick, violations = 7)
  )
  for (case in cases) {
    r <- as.data.frame(unit_checks(list(u = train), refractory = case$refractory,
                                   max_lag = 32 * tick, binwidth = tick))
    expect_equal(r$violations, case$violations, label = format(case$refractory))
    expect_equal(r$violation_share, case$violations / 7, label = format(case$refractory))
  }
})

test_that("each autocorrelogram counts every later spike of its own train up to max_lag", {
  set.seed(9)
  trains <- list(a = sort(round(runif(400, 0, 20), 3)), b = sort(round(runif(80, 0, 20), 2)),
                 one = 3, none = numeric())
  checks <- unit_checks(trains, max_lag = 0.05, binwidth = 0.005)
  breaks <- seq(0, 0.05, by = 0.005)
  expect_equal(checks$breaks, breaks)
  for (k in seq_along(trains)) {
    t <- trains[[k]]
    d <- outer(t, t, "-")
    d <- d[lower.tri(d)]
    expected <- tabulate(findInterval(d[d < 0.05], checks$breaks), 10L)
    expect_equal(unname(checks$autocorrelograms[k, ]), expected, label = names(trains)[k])
  }
  r <- as.data.frame(checks)
  expect_named(r, c("channel", "n_spikes", "rate", "violations", "violation_share"))
  expect_equal(r$n_spikes, c(400L, 80L, 1L, 0L))
  expect_equal(r$violation_share[3:4], c(NA_real_, NA_real_))
  expect_equal(r$violations[3:4], c(0, 0))
})

test_that("rates are over the recording's extent", {
  rec <- recording(list(a = c(1, 2, 3, 4), b = c(5, 5.001)), rec_time = c(0, 100))
  r <- as.data.frame(unit_checks(rec))
  expect_equal(r$rate, c(0.04, 0.02))
  expect_equal(r$violations, c(0, 1))
  expect_equal(r$channel, c("a", "b"))
})

test_that("wrong arguments are errors that name them", {
  cases <- list(
    list(args = list(max_lag = 0.0505), error = "`max_lag` \\(c\\(0, 0.0505\\)\\) must start and end on whole numbers of `binwidth`"),
    list(args = list(refractory = 0), error = "`refractory` must be a positive number"),
    list(args = list(binwidth = NA), error = "`binwidth` must be a positive number"),
    list(args = list(x = list(c(2, 1))), error = "is not in ascending order")
  )
  for (case in cases) {
    args <- list(x = list(c(1, 2, 3)))
    args[names(case$args)] <- case$args
    expect_error(do.call(unit_checks, args), case$error, label = case$error)
  }
})

test_that("the worst channels are printed and drawn first", {
  trains <- list(clean = seq(0, 10, by = 0.01), bad = sort(c(seq(0, 10, by = 0.01), 1:5 + 0.001)),
                 worse = sort(c(seq(0, 10, by = 0.1), 1:5 + 0.0005)))
  checks <- unit_checks(trains)
  out <- capture.output(print(checks, n = 2))
  expect_match(out[2L], "^2 channels with violations; 1 with more than 1% of intervals")
  expect_match(out[4L], "^ +worse")
  expect_match(out[5L], "^ +bad")
  expect_match(out[6L], "and 1 more channels")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(checks, n = 2))
  expect_invisible(plot(checks, selected = "clean", col = "black"))
  expect_error(plot(checks, n = 30), "`n` must be at most 25 panels")
  expect_error(plot(checks, lags = 1), "`lags` is not an argument of plot\\(\\) for unit checks")
})
