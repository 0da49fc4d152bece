# The bursts each method finds, as (channel, start, end, n_spikes), for comparisons.
burst_rows <- function(b) {
  data.frame(channel = b$channel, start = b$start, end = b$end, n_spikes = b$n_spikes,
             stringsAsFactors = FALSE)
}

# The columns of a data frame, without its attributes.
columns <- function(b) stats::setNames(lapply(names(b), function(n) b[[n]]), names(b))

expected_rows <- function(...) {
  rows <- list(...)
  if (!length(rows)) {
    return(data.frame(channel = character(), start = numeric(), end = numeric(),
                      n_spikes = integer(), stringsAsFactors = FALSE))
  }
  data.frame(channel = vapply(rows, `[[`, "", 1), start = vapply(rows, `[[`, 0, 2),
             end = vapply(rows, `[[`, 0, 3), n_spikes = vapply(rows, `[[`, 0L, 4),
             stringsAsFactors = FALSE)
}

# Runs a table of cases: each with a label, trains, rec_time, parameters and the bursts
# expected.
expect_cases <- function(method, cases) {
  for (case in cases) {
    b <- do.call(detect_bursts, c(list(case$trains, method), case$params,
                                  list(rec_time = case$rec_time)))
    expect_identical(burst_rows(b), case$expected, label = paste(method, "-", case$label))
  }
}

# The methods as their help page tells them, one spike at a time, on one train. They
# return the first and last spike of each burst (positions in the train).
ref_max_interval <- function(t, p) {
  n <- length(t)
  first <- last <- integer()
  i <- 1L
  while (i < n) {
    if (t[i + 1L] - t[i] <= p$max_begin_isi) {
      j <- i + 1L
      while (j < n && t[j + 1L] - t[j] <= p$max_end_isi) j <- j + 1L
      first <- c(first, i)
      last <- c(last, j)
      i <- j
    }
    i <- i + 1L
  }
  k <- 1L
  while (k < length(first)) {
    if (t[first[k + 1L]] - t[last[k]] < p$min_ibi) {
      last[k] <- last[k + 1L]
      first <- first[-(k + 1L)]
      last <- last[-(k + 1L)]
    } else {
      k <- k + 1L
    }
  }
  kept <- last - first + 1L >= p$min_spikes & t[last] - t[first] >= p$min_duration &
    t[last] > t[first]
  list(first = first[kept], last = last[kept])
}

# The surprise of the spikes from time t1 to t2: 0 where they are all at one time.
ref_surprise <- function(n, t1, t2, rate) {
  if (t2 == t1) return(0)
  -log10(ppois(n - 1, rate * (t2 - t1), lower.tail = FALSE))
}

ref_poisson_surprise <- function(t, rate, p) {
  n <- length(t)
  m <- 1 / rate
  first <- last <- integer()
  value <- numeric()
  i <- 1L
  while (i + 2L <= n) {
    if (t[i + 1L] - t[i] < m / 2 && t[i + 2L] - t[i + 1L] < m / 2) {
      end <- i + 2L
      best <- ref_surprise(3, t[i], t[end], rate)
      e <- end
      while (e < n && t[e + 1L] - t[e] <= m) {
        e <- e + 1L
        s <- ref_surprise(e - i + 1, t[i], t[e], rate)
        if (s > best) {
          best <- s
          end <- e
        }
      }
      while (end < n && t[end + 1L] == t[end]) end <- end + 1L
      best <- ref_surprise(end - i + 1, t[i], t[end], rate)
      start <- i
      for (b in seq_len(max(0L, end - 2L - i)) + i) {
        s <- ref_surprise(end - b + 1, t[b], t[end], rate)
        if (s > best) {
          best <- s
          start <- b
        }
      }
      while (start > 1L && t[start - 1L] == t[start]) start <- start - 1L
      best <- ref_surprise(end - start + 1, t[start], t[end], rate)
      if (best >= p$min_surprise && end - start + 1L >= p$min_spikes && t[end] > t[start]) {
        first <- c(first, start)
        last <- c(last, end)
        value <- c(value, best)
      }
      i <- end + 1L
    } else {
      i <- i + 1L
    }
  }
  list(first = first, last = last, surprise = value)
}

# Trains that burst: Poisson background with bursts of a few closely spaced spikes, times
# rounded so that ties and intervals exactly at a parameter occur.
bursty_train <- function(len, rate, burst_rate, digits) {
  background <- stats::runif(stats::rpois(1, rate * len), 0, len)
  onsets <- stats::runif(stats::rpois(1, burst_rate * len), 0, len)
  volleys <- unlist(lapply(onsets, function(t0) {
    t0 + cumsum(stats::rexp(sample(2:12, 1), 1 / sample(c(0.005, 0.02, 0.1), 1)))
  }))
  x <- sort(round(c(background, volleys), digits))
  x[x <= len]
}

# max_interval ----

test_that("the max-interval method finds exactly the bursts of a table of trains", {
  defaults <- list()
  # bursts end at an interval beyond 0.02 s; bursts under 0.1 s apart are merged
  merging <- list(max_begin_isi = 0.01, max_end_isi = 0.02, min_ibi = 0.1,
                  min_duration = 0, min_spikes = 3)
  cases <- list(
    list(label = "a clean burst", trains = list(a = c(1, 1.05, 1.1, 1.15, 1.2, 5, 9)),
         rec_time = c(0, 10), params = defaults,
         expected = expected_rows(list("a", 1, 1.2, 5L))),
    list(label = "two bursts closer than the merge interval",
         trains = list(a = c(1, 1.0078125, 1.015625, 1.078125, 1.0859375, 1.09375, 1.5,
                             1.5078125, 1.515625, 3)),
         rec_time = c(0, 4), params = merging,
         expected = expected_rows(list("a", 1, 1.09375, 6L), list("a", 1.5, 1.515625, 3L))),
    list(label = "bursts too few spikes and too short",
         trains = list(a = c(1, 1.05, 3, 3.01, 3.02, 5, 5.03, 5.06, 5.09)),
         rec_time = c(0, 6), params = list(min_duration = 0.05),
         expected = expected_rows(list("a", 5, 5.09, 4L))),
    list(label = "bursts at the recording's start and end",
         trains = list(a = c(0, 0.05, 0.1, 4, 9.9, 9.95, 10)), rec_time = c(0, 10),
         params = defaults,
         expected = expected_rows(list("a", 0, 0.1, 3L), list("a", 9.9, 10, 3L))),
    list(label = "a silent channel and a channel of one spike",
         trains = list(a = numeric(), b = 5, c = c(2, 2.1, 2.2)), rec_time = c(0, 10),
         params = defaults, expected = expected_rows(list("c", 2, 2.2, 3L))),
    list(label = "a burst begins at its first short enough interval",
         trains = list(a = c(0, 0.25, 0.5, 0.6, 0.7, 0.95, 2)), rec_time = c(0, 3),
         params = defaults, expected = expected_rows(list("a", 0.5, 0.95, 4L))),
    list(label = "intervals of exactly the largest values go on",
         trains = list(a = c(1, 1.125, 1.375, 3, 3.125, 3.376)), rec_time = c(0, 4),
         params = list(max_begin_isi = 0.125, max_end_isi = 0.25),
         expected = expected_rows(list("a", 1, 1.375, 3L))),
    list(label = "a duration of exactly the smallest is kept",
         trains = list(a = c(1, 1.125, 1.25, 3, 3.125, 3.2490234375)), rec_time = c(0, 4),
         params = list(min_duration = 0.25),
         expected = expected_rows(list("a", 1, 1.25, 3L))),
    list(label = "bursts exactly min_ibi apart stay apart",
         trains = list(a = c(1, 1.0078125, 1.015625, 1.140625, 1.1484375, 1.15625)),
         rec_time = c(0, 2), params = modifyList(merging, list(min_ibi = 0.125)),
         expected = expected_rows(list("a", 1, 1.015625, 3L),
                                  list("a", 1.140625, 1.15625, 3L))),
    list(label = "spikes at one time last no time, even with no smallest duration",
         trains = list(a = c(1, 1, 1, 4)), rec_time = c(0, 5), params = list(min_duration = 0),
         expected = expected_rows())
  )
  expect_cases("max_interval", cases)
})

test_that("the max-interval method agrees with the scan, spike by spike, on random trains", {
  set.seed(20261228)
  for (k in 1:30) {
    trains <- lapply(1:sample(1:6, 1), function(i) bursty_train(60, 1, 0.2, 2))
    p <- list(max_begin_isi = sample(c(0.01, 0.02, 0.17), 1), max_end_isi = 0.3,
              min_ibi = sample(c(0, 0.2, 0.5, 1), 1), min_duration = sample(c(0, 0.01, 0.05), 1),
              min_spikes = sample(2:5, 1))
    b <- do.call(detect_bursts, c(list(trains), p, list(rec_time = c(0, 60))))
    expected <- do.call(rbind, lapply(seq_along(trains), function(i) {
      r <- ref_max_interval(trains[[i]], p)
      t <- trains[[i]]
      data.frame(channel = rep(as.character(i), length(r$first)), start = t[r$first],
                 end = t[r$last], n_spikes = r$last - r$first + 1L, stringsAsFactors = FALSE)
    }))
    expect_identical(burst_rows(b), expected, label = sprintf("random case %d", k))
  }
})

# log_isi ----

# `count` bursts, each of spikes at the intervals `isis` from its first spike, starting
# every `every` seconds from `from`.
regular_bursts <- function(count, isis, every, from = 0) {
  unlist(lapply(seq_len(count) - 1, function(k) from + k * every + c(0, cumsum(isis))))
}

test_that("the log-ISI method finds exactly the bursts of a table of trains", {
  # 20 bursts of 5 spikes 12 ms apart, 3 s apart: a valley between 12 ms and 3 s
  clean <- regular_bursts(20, rep(0.012, 4), 3, from = 1)
  starts <- 1 + 3 * (0:19)
  ends <- starts + 4 * 0.012
  rows <- function(channel, keep = seq_along(starts)) {
    do.call(expected_rows, lapply(keep, function(k) list(channel, starts[k], ends[k], 5L)))
  }
  # cores of 20 ms intervals with 40 ms ones on either side: the valley, above 30 ms,
  # makes two thresholds with a cutoff of 30 ms
  cores <- regular_bursts(20, c(0.04, rep(0.02, 4), 0.04), 3, from = 1)
  tails <- regular_bursts(5, c(0.04, 0.04), 3, from = 61)
  cases <- list(
    list(label = "clean bursts", trains = list(a = clean), rec_time = c(0, 62),
         params = list(), expected = rows("a")),
    list(label = "a burst too short",
         trains = list(a = sort(c(clean, 41.5, 41.51))), rec_time = c(0, 62),
         params = list(), expected = rows("a")),
    list(label = "bursts at the recording's start and end",
         trains = list(a = clean), rec_time = c(1, ends[20]), params = list(),
         expected = rows("a")),
    list(label = "a silent channel and a channel of one spike",
         trains = list(s = numeric(), o = 3, a = clean), rec_time = c(0, 62),
         params = list(), expected = rows("a")),
    list(label = "fewest spikes",
         trains = list(a = clean), rec_time = c(0, 62), params = list(min_spikes = 6),
         expected = expected_rows()),
    list(label = "cores extended at both ends, spans without a core left out",
         trains = list(a = sort(c(cores, tails))), rec_time = c(0, 80),
         params = list(cutoff = 0.03),
         expected = do.call(expected_rows, lapply(0:19, function(k) {
           list("a", 1 + 3 * k, 1 + 3 * k + 0.16, 7L)
         })))
  )
  expect_cases("log_isi", cases)
})

test_that("the log-ISI threshold lies in the valley, or falls back to the cutoff", {
  # The bins, a tenth of a decade wide, are numbered from 1 s: 12 ms intervals are
  # counted in the bin from 10^-2 to 10^-1.9, and the smoothed counts spread from 10^-2.1
  # to 10^-1.8, so the first empty bin is centred at 10^-1.75.
  clean <- regular_bursts(20, rep(0.012, 4), 3, from = 1)
  # one long run of intervals around 50 ms: a single peak, no valley after it
  steady <- 100 + cumsum(rep(c(0.045, 0.05, 0.055), 30))
  slow <- seq(0, 60, by = 0.5)
  b <- detect_bursts(list(a = clean, b = steady, c = slow, d = 7, e = numeric()), "log_isi",
                     rec_time = c(0, 110))
  threshold <- attr(b, "isi_threshold")
  expect_named(threshold, c("a", "b", "c", "d", "e"))
  expect_equal(threshold[["a"]], 10^-1.75)
  expect_identical(threshold[["b"]], 0.1)
  expect_identical(unname(threshold[c("c", "d", "e")]), rep(NA_real_, 3))
  expect_identical(burst_rows(b[b$channel == "b", ]),
                   expected_rows(list("b", 100.045, steady[90], 90L)))
  expect_false(any(b$channel %in% c("c", "d", "e")))
  # unsmoothed, the first empty bin is the one after the peak
  b <- suppressWarnings(detect_bursts(list(a = clean), "log_isi", params = list(smooth = 1),
                                      rec_time = c(0, 62)))
  expect_equal(attr(b, "isi_threshold")[["a"]], 10^-1.85)
  # a cutoff below the peak's bin leaves the channel without bursts
  b <- detect_bursts(list(a = clean), "log_isi", cutoff = 0.011, rec_time = c(0, 62))
  expect_identical(attr(b, "isi_threshold")[["a"]], NA_real_)
  expect_identical(nrow(b), 0L)

  # 40 intervals in the bin centred at 10^-1.95, one in each bin up to 10^0.25, 40 at
  # 10^0.35: the lowest point between the peaks is 1, a void parameter of 1 - 1/40
  isis <- c(rep(10^-1.95, 40), 10^((-19:2 + 0.5) / 10), rep(10^0.35, 40))
  graded <- list(a = cumsum(c(0, isis)))
  rec_time <- c(0, sum(isis))
  b <- suppressWarnings(detect_bursts(graded, "log_isi",
                                      params = list(smooth = 1, void_threshold = 0.975),
                                      rec_time = rec_time))
  expect_equal(attr(b, "isi_threshold")[["a"]], 10^-1.85)
  b <- suppressWarnings(detect_bursts(graded, "log_isi",
                                      params = list(smooth = 1, void_threshold = 0.976),
                                      rec_time = rec_time))
  expect_identical(attr(b, "isi_threshold")[["a"]], 0.1)
})

test_that("a valley too shallow for the geometric mean of the peaks leaves the cutoff", {
  # Bins a tenth of a decade wide, numbered from 1 s, three bins of each: 160 intervals
  # per bin up to 14 ms, 25 per bin from 16 to 25 ms, 40 per bin from 35 to 56 ms. Smoothed
  # over three bins, the peaks are 160 and 40 and the valley between them 25: a void
  # parameter of 1 - 25 / sqrt(160 * 40) = 0.69, short of 0.7 (against the higher peak
  # alone it would be 0.84). No threshold, so the cutoff of 100 ms holds every interval in
  # one burst.
  at <- function(bins, count) rep(10^((bins + 0.5) / 10), each = count)
  isis <- c(at(-21:-19, 80), at(-18:-16, 25), at(-15:-13, 40), at(-21:-19, 80))
  x <- list(a = cumsum(c(0, isis)))
  rec_time <- c(0, sum(isis))
  b <- detect_bursts(x, "log_isi", rec_time = rec_time)
  expect_identical(attr(b, "isi_threshold")[["a"]], 0.1)
  expect_identical(burst_rows(b), expected_rows(list("a", 0, x$a[676], 676L)))
})

test_that("a plateau that straddles the cutoff is the intra-burst peak", {
  # Unsmoothed, five intervals of 90 ms and five of 110 ms make a plateau of two bins,
  # centred at 89 and 112 ms, on either side of the cutoff of 100 ms: the peak is the
  # lower bin, no valley follows, and the cutoff keeps the run of 90 ms intervals.
  cases <- list(
    list(label = "a tie", isis = rep(c(0.09, 0.11), each = 5), threshold = 0.1,
         end = 0.45, spikes = 6L),
    list(label = "one more below", isis = rep(c(0.09, 0.11), c(6, 5)), threshold = 0.1,
         end = 0.54, spikes = 7L),
    list(label = "a plateau above the cutoff", isis = rep(c(0.12, 0.13), each = 5),
         threshold = NA_real_, end = numeric(), spikes = integer())
  )
  for (case in cases) {
    x <- list(a = cumsum(c(0, case$isis)))
    expect_warning(b <- detect_bursts(x, "log_isi", params = list(smooth = 1),
                                      rec_time = c(0, 2)),
                   "`smooth` = 1 is outside the tested range, 3 to 7 bins")
    expect_identical(attr(b, "isi_threshold")[["a"]], case$threshold, label = case$label)
    expect_equal(b$end, case$end, label = case$label)
    expect_identical(b$n_spikes, case$spikes, label = case$label)
  }
})

test_that("the threshold lies no further out than the inter-burst peak", {
  # Unsmoothed: 40 intervals in the bin centred at 11 ms, 30 in every bin from there to
  # 1 s but 50 in the one at 0.5 s (the inter-burst peak), nothing from 1.1 to 2.2 s and
  # two intervals at 2.8 s. Against the peak of two the empty bins make a void parameter
  # of 1, which put the threshold at 1.4 s; that valley is beyond the inter-burst peak,
  # and the one before it (1 - 30 / sqrt(40 * 50) = 0.33) is too shallow: the cutoff.
  at <- function(bins, count) rep(10^((bins + 0.5) / 10), each = count)
  set.seed(41)
  isis <- sample(c(at(-20, 40), at(setdiff(-19:0, -3), 30), at(-3, 50), at(4, 2)))
  x <- list(a = cumsum(c(0, isis)))
  b <- suppressWarnings(detect_bursts(x, "log_isi", params = list(smooth = 1),
                                      rec_time = c(0, sum(isis))))
  expect_identical(attr(b, "isi_threshold")[["a"]], 0.1)
  expect_lt(max(b$duration), 2)
  # smoothed, the same
  b <- detect_bursts(x, "log_isi", rec_time = c(0, sum(isis)))
  expect_identical(attr(b, "isi_threshold")[["a"]], 0.1)
})

test_that("smoothing outside the tested range works, with a warning", {
  x <- list(a = regular_bursts(20, rep(0.012, 4), 3, from = 1))
  for (smooth in c(1L, 9L)) {
    expect_warning(b <- detect_bursts(x, "log_isi", params = list(smooth = smooth),
                                      rec_time = c(0, 62)),
                   sprintf("`smooth` = %d is outside the tested range, 3 to 7 bins", smooth))
    expect_identical(nrow(b), 20L)
  }
  expect_silent(detect_bursts(x, "log_isi", params = list(smooth = 7), rec_time = c(0, 62)))
})

# poisson_surprise ----

test_that("the Poisson surprise method finds exactly the bursts of a table of trains", {
  # one spike a second, and bursts of six spikes 10 ms apart
  background <- seq(0.5, 59.5, by = 1)
  volley <- function(t0, n = 6) t0 + 0.01 * (seq_len(n) - 1)
  train <- function(...) sort(c(background, ...))
  cases <- list(
    list(label = "a clean burst", trains = list(a = train(volley(20.2))),
         rec_time = c(0, 60), params = list(),
         expected = expected_rows(list("a", 20.2, 20.25, 6L))),
    list(label = "a burst too few spikes", trains = list(a = train(volley(20.2, 4))),
         rec_time = c(0, 60), params = list(min_spikes = 5, min_surprise = 0),
         expected = expected_rows()),
    list(label = "bursts at the recording's start and end",
         trains = list(a = c(volley(0), 1:59, rev(60 - volley(0)))),
         rec_time = c(0, 60), params = list(),
         expected = expected_rows(list("a", 0, 0.05, 6L), list("a", 60 - 0.05, 60, 6L))),
    list(label = "a silent channel and a channel of one spike",
         trains = list(s = numeric(), o = 3, a = train(volley(30.3))),
         rec_time = c(0, 60), params = list(),
         expected = expected_rows(list("a", 30.3, 30.35, 6L))),
    list(label = "a burst not surprising enough", trains = list(a = train(volley(20.2, 3))),
         rec_time = c(0, 60), params = list(), expected = expected_rows())
  )
  expect_cases("poisson_surprise", cases)
  # no burst, and no stretch that could hold one searched: the surprise column all the same
  b <- detect_bursts(list(a = train(volley(20.2, 3))), "poisson_surprise", min_surprise = 20,
                     rec_time = c(0, 60))
  expect_identical(b$surprise, numeric())

  # the surprise: at least 6 spikes in 50 ms where the channel's mean rate expects
  # 66 / 60 spikes a second
  b <- detect_bursts(list(a = train(volley(20.2))), "poisson_surprise", rec_time = c(0, 60))
  lambda <- 66 / 60 * 0.05
  tail <- sum(dpois(6:40, lambda))
  expect_equal(b$surprise, -log10(tail), tolerance = 1e-12)
  expect_gt(b$surprise, 10)
})

test_that("the Poisson surprise rate is over the recording's duration, wherever it starts", {
  # one spike a second and two bursts of six spikes 10 ms apart, from 0 and from 1000 s
  background <- seq(0.5, 59.5, by = 1)
  x <- list(a = sort(c(background, 20.2 + 0.01 * 0:5, 40.3 + 0.01 * 0:5)))
  b <- detect_bursts(x, "poisson_surprise", rec_time = c(0, 60))
  expect_identical(nrow(b), 2L)
  later <- detect_bursts(list(a = x$a + 1000), "poisson_surprise", rec_time = c(1000, 1060))
  expect_identical(later$n_spikes, b$n_spikes)
  expect_identical(later$start, b$start + 1000)
  expect_equal(later$surprise, b$surprise, tolerance = 1e-9)
})

test_that("the Poisson surprise method agrees with the scan, spike by spike, on random trains", {
  set.seed(20261229)
  for (k in 1:30) {
    trains <- lapply(1:sample(1:5, 1), function(i) bursty_train(60, 1, 0.2, 3))
    p <- list(min_surprise = sample(c(0, 2, 5, 10), 1), min_spikes = sample(3:5, 1))
    b <- do.call(detect_bursts, c(list(trains, "poisson_surprise"), p,
                                  list(rec_time = c(0, 60))))
    expected <- do.call(rbind, lapply(seq_along(trains), function(i) {
      t <- trains[[i]]
      r <- ref_poisson_surprise(t, length(t) / 60, p)
      data.frame(channel = rep(as.character(i), length(r$first)), start = t[r$first],
                 end = t[r$last], n_spikes = r$last - r$first + 1L, surprise = r$surprise,
                 stringsAsFactors = FALSE)
    }))
    label <- sprintf("random case %d", k)
    expect_identical(burst_rows(b), expected[1:4], label = label)
    expect_equal(b$surprise, expected$surprise, tolerance = 1e-10, label = label)
  }
})

# every method ----

test_that("spikes at the same time are never split and never a burst alone, by any method", {
  # One spike a second; `a` has 100 spikes at 5 s, `b` the same and a burst of spikes 10 ms
  # apart that begins and ends with spikes at one time.
  background <- seq(0.5, 59.5, by = 1)
  trains <- list(a = sort(c(background, rep(5, 100))),
                 b = sort(c(background, rep(20.2, 3), 20.21, 20.22, 20.23, rep(20.24, 3))),
                 c = rep(7, 40))
  loose <- list(max_interval = list(min_duration = 0), log_isi = list(),
                poisson_surprise = list(min_surprise = 0))
  for (method in names(loose)) {
    for (params in list(list(), loose[[method]])) {
      b <- detect_bursts(trains, method, params = params, rec_time = c(0, 60))
      label <- sprintf("%s with %s", method, deparse1(params))
      expect_true(all(b$duration > 0), label = label)
      # a burst that holds a spike holds every spike at its time
      held <- vapply(seq_len(nrow(b)), function(k) {
        x <- trains[[b$channel[k]]]
        sum(x >= b$start[k] & x <= b$end[k])
      }, numeric(1))
      expect_identical(held, as.numeric(b$n_spikes), label = label)
      expect_false("c" %in% b$channel, label = label)
    }
  }
  b <- detect_bursts(trains, "poisson_surprise", rec_time = c(0, 60))
  expect_identical(burst_rows(b), expected_rows(list("b", 20.2, 20.24, 9L)))
  expect_equal(b$surprise, -log10(ppois(8, 69 / 60 * 0.04, lower.tail = FALSE)),
               tolerance = 1e-12)
})

test_that("the columns hold each burst's spikes, duration, mean interval and interval since the last", {
  trains <- list(a = c(1, 1.05, 1.1, 5, 5.1, 5.2, 5.3), b = numeric(), c = c(2, 2.02, 2.04))
  b <- detect_bursts(trains, rec_time = c(0, 10))
  expect_s3_class(b, "brivane_bursts")
  expect_named(b, c("channel", "start", "end", "n_spikes", "duration", "mean_isi", "ibi"))
  expect_identical(b$channel, c("a", "a", "c"))
  expect_identical(b$n_spikes, c(3L, 4L, 3L))
  expect_identical(b$duration, b$end - b$start)
  expect_equal(b$mean_isi, c(0.05, 0.1, 0.02))
  expect_identical(b$ibi, c(NA, 5 - 1.1, NA))
  expect_identical(attr(b, "channels"), c("a", "b", "c"))
  expect_identical(attr(b, "spike_counts"), c(a = 7L, b = 0L, c = 3L))
  expect_identical(attr(b, "rec_time"), c(0, 10))
  expect_identical(attr(b, "params")$max_end_isi, 0.3)
  # unnamed trains are named by position
  expect_identical(detect_bursts(unname(trains), rec_time = c(0, 10))$channel,
                   c("1", "1", "3"))
  # no burst at all
  none <- detect_bursts(list(a = c(1, 5)), "poisson_surprise", rec_time = c(0, 10))
  expect_identical(nrow(none), 0L)
  expect_named(none, c("channel", "start", "end", "n_spikes", "duration", "mean_isi", "ibi",
                       "surprise"))
})

test_that("every method takes recordings without spikes or of one interval", {
  cases <- list(
    list("no channel", list(), c(0L, 0L, 0L)),
    list("silent channels", list(a = numeric(), b = numeric()), c(0L, 0L, 0L)),
    # one interval of 50 ms: a burst of two spikes for the interval methods; the Poisson
    # surprise method needs three spikes to seed one
    list("two spikes", list(a = c(1, 1.05)), c(1L, 1L, 0L)),
    # spikes at one time: no duration, no log interval, no surprise
    list("tied spikes", list(a = c(1, 1, 1)), c(0L, 0L, 0L))
  )
  methods <- c("max_interval", "log_isi", "poisson_surprise")
  for (case in cases) {
    for (k in seq_along(methods)) {
      b <- detect_bursts(case[[2]], methods[k], min_spikes = 2, rec_time = c(0, 10))
      expect_identical(nrow(b), case[[3]][k], label = paste(case[[1]], methods[k]))
      expect_identical(nrow(summary(b, per_channel = TRUE)), length(case[[2]]))
    }
  }
  expect_identical(detect_bursts(list(a = c(1, 1, 1)), "poisson_surprise",
                                 params = list(min_surprise = 0),
                                 rec_time = c(0, 10))$surprise, numeric())
})

test_that("the bursts do not depend on how many channels are taken together", {
  # more spikes than one part holds, so the channels are taken a part at a time
  set.seed(20261230)
  trains <- lapply(1:45, function(i) bursty_train(3000, 3, 0.3, 4))
  names(trains) <- sprintf("ch%02d", seq_along(trains))
  expect_gt(sum(lengths(trains)), 2^19)
  for (method in c("max_interval", "log_isi", "poisson_surprise")) {
    together <- detect_bursts(trains, method, rec_time = c(0, 3000))
    alone <- lapply(names(trains), function(ch) {
      detect_bursts(trains[ch], method, rec_time = c(0, 3000))
    })
    expect_identical(columns(together), columns(do.call(rbind, alone)), label = method)
    if (method == "log_isi") {
      expect_identical(attr(together, "isi_threshold"),
                       unlist(lapply(alone, attr, "isi_threshold")))
    }
  }
})

test_that("the example recording's bursts", {
  trains <- example_trains()
  for (method in c("max_interval", "log_isi", "poisson_surprise")) {
    b <- detect_bursts(trains, method, rec_time = c(0, 600))
    expect_true(nrow(b) > 100, label = method)
    expect_true(all(b$end >= b$start & b$n_spikes >= 3L), label = method)
    # a channel's bursts do not overlap
    same <- b$channel[-1] == b$channel[-nrow(b)]
    expect_true(all(b$start[-1][same] > b$end[-nrow(b)][same]), label = method)
  }
})

test_that("every parameter is checked, with a message that names it", {
  trains <- list(a = c(1, 1.1, 1.2))
  cases <- list(
    list("max_interval", list(max_begin_isi = 0), "`max_begin_isi` must be a positive number, not 0."),
    list("max_interval", list(max_end_isi = -1), "`max_end_isi` must be a positive number, not -1."),
    list("max_interval", list(max_end_isi = "a"), "`max_end_isi` must be a positive number, not a character vector."),
    list("max_interval", list(max_begin_isi = 0.5, max_end_isi = 0.3),
         "`max_begin_isi` (0.5) must not exceed `max_end_isi` (0.3)"),
    list("max_interval", list(min_ibi = NA), "`min_ibi` must be a finite number of at least 0, not NA."),
    list("max_interval", list(min_duration = Inf), "`min_duration` must be a finite number of at least 0, not Inf."),
    list("max_interval", list(min_spikes = 2.5), "`min_spikes` must be a positive whole number, not 2.5."),
    list("max_interval", list(min_spikes = 1), "`min_spikes` must be at least 2, not 1."),
    list("max_interval", list(min_spikes = c(3, 4)), "`min_spikes` must be a positive whole number, not a vector of length 2."),
    list("log_isi", list(cutoff = 0), "`cutoff` must be a positive number, not 0."),
    list("log_isi", list(void_threshold = 1.5), "`void_threshold` must be a number above 0 and at most 1, not 1.5."),
    list("log_isi", list(void_threshold = 0), "`void_threshold` must be a number above 0 and at most 1, not 0."),
    list("log_isi", list(bins_per_decade = 0), "`bins_per_decade` must be a positive whole number, not 0."),
    list("log_isi", list(smooth = 4), "`smooth` must be an odd number of bins, not 4."),
    list("poisson_surprise", list(min_surprise = -1), "`min_surprise` must be a finite number of at least 0, not -1."),
    list("poisson_surprise", list(min_spikes = NULL), "`min_spikes` must be a positive whole number, not NULL."),
    list("poisson_surprise", list(max_end_isi = 0.3),
         "`max_end_isi` is not a parameter of the poisson_surprise method; its parameters are `min_surprise`, `min_spikes`."),
    list("log_isi", list(0.1), "`params` must be a named list of the method's parameters"),
    list("max_interval", list(min_ibi = 1, min_ibi = 2), "`min_ibi` is given twice.")
  )
  for (case in cases) {
    expect_error(detect_bursts(trains, case[[1]], params = case[[2]]), case[[3]],
                 fixed = TRUE, label = paste(case[[1]], names(case[[2]])[1]))
  }
  expect_error(detect_bursts(trains, "surprise"),
               "`method` must be one of \"max_interval\", \"log_isi\", \"poisson_surprise\", not \"surprise\".",
               fixed = TRUE)
  expect_error(detect_bursts(trains, c("log_isi", "max_interval")),
               "`method` must be one of", fixed = TRUE)
  expect_error(detect_bursts(list(a = c(2, 1))), "`x[[\"a\"]]` is not in ascending order",
               fixed = TRUE)
  expect_error(detect_bursts(trains, rec_time = c(2, 1)), "`rec_time` ends (1) before it starts (2).",
               fixed = TRUE)
})

# summary, print and plot ----

test_that("the per-channel summary has a row for every channel, those without bursts included", {
  trains <- list(a = c(1, 1.05, 1.1, 5, 5.1, 5.2, 5.3, 50), b = c(3, 40), c = numeric())
  b <- detect_bursts(trains, rec_time = c(0, 120))
  s <- summary(b, per_channel = TRUE)
  expect_identical(as.data.frame(summary(b)), s)
  expect_identical(s$channel, c("a", "b", "c"))
  expect_identical(s$n_spikes, c(8L, 2L, 0L))
  expect_identical(s$n_bursts, c(2L, 0L, 0L))
  expect_identical(s$bursts_per_min, c(1, 0, 0))
  expect_identical(s$share_in_bursts, c(7 / 8, 0, NA))
  expect_equal(s$mean_duration, c((0.1 + 0.3) / 2, NA, NA))
  expect_identical(s$mean_spikes, c(3.5, NA, NA))
})

test_that("the summary describes the distribution over channels in a few lines", {
  trains <- list(a = c(1, 1.05, 1.1, 5, 5.1, 5.2, 5.3, 50), b = c(3, 40), c = numeric(),
                 d = c(10, 10.1, 10.2, 10.25))
  s <- summary(detect_bursts(trains, rec_time = c(0, 120)))
  expect_s3_class(s, "summary.brivane_bursts")
  expect_identical(c(s$channels, s$with_bursts, s$bursts), c(4L, 2L, 3L))
  # bursts per minute over the two channels with bursts: 1 (a) and 0.5 (d)
  rate <- s$table[grepl("^bursts per minute", s$table$measure), ]
  expect_identical(c(rate$min, rate$median, rate$max), c(0.5, 0.75, 1))
  spikes <- s$table[s$table$measure == "spikes per burst", ]
  expect_identical(c(spikes$min, spikes$max, spikes$mean), c(3, 4, 11 / 3))
  out <- capture.output(print(s))
  expect_identical(out[1L], "Bursts by the max-interval method, 2 min from 0 to 120 s: 3 in 2 of 4 channels")
  # as short for 4096 channels as for four
  many <- rep(trains, 1024)
  names(many) <- sprintf("ch%d", seq_along(many))
  expect_length(capture.output(print(summary(detect_bursts(many, rec_time = c(0, 120))))),
                length(out))
})

test_that("printing tells the method, the bursts and the channels", {
  trains <- list(a = c(1, 1.05, 1.1, 5, 5.1, 5.2), b = numeric())
  b <- detect_bursts(trains, rec_time = c(0, 10))
  expect_output(print(b), "Bursts by the max-interval method: 2 in 1 of 2 channels, 0 to 10 s")
  expect_output(print(b, n = 1), "... and 1 more", fixed = TRUE)
  expect_output(print(b[0, ]), "^Bursts by the max-interval method: 0 in 0 of 2 channels")
  expect_output(expect_invisible(print(b)))
})

test_that("the plot draws every channel, with or without the spikes", {
  trains <- example_trains()
  b <- detect_bursts(trains, rec_time = c(0, 600))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(b, trains, window = c(0, 60)))
  expect_identical(graphics::par("usr")[3:4], c(60.5, 0.5))
  expect_identical(graphics::par("usr")[1:2], c(0, 60))
  expect_invisible(plot(b))
  expect_error(plot(b, trains[1:3]), "`trains` has 3 channels, but the bursts were found in 60.",
               fixed = TRUE)
  expect_error(plot(b, window = c(5, 1)), "`window` ends (1) before it starts (5).",
               fixed = TRUE)
  expect_error(plot(b, from = 5), "`from` is not an argument of plot() for bursts",
               fixed = TRUE)
})

test_that("the plot's window is a stretch, or the busiest stretch of a length; xlim still works", {
  trains <- list(a = c(1, 1.05, 1.1, 80, 80.05, 80.1, 81, 81.05, 81.1), b = c(80.5, 80.52, 80.54))
  b <- detect_bursts(trains, rec_time = c(0, 100))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(b, window = 10)
  usr <- graphics::par("usr")[1:2]
  expect_equal(diff(usr), 10)
  expect_true(usr[1L] <= 80 && usr[2L] >= 81.1)
  expect_warning(plot(b, xlim = c(2, 30)), "`xlim` of plot() for bursts is deprecated: use `window`.",
                 fixed = TRUE, class = "brivane_deprecated")
  expect_identical(graphics::par("usr")[1:2], c(2, 30))
  expect_error(suppressWarnings(plot(b, xlim = c(5, 1))), "`xlim` ends (1) before it starts (5).",
               fixed = TRUE)
})
