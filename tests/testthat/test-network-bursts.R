# Channel bursts as detect_bursts() finds them, from their start and end times: each
# burst is three spikes, at its start, middle and end; a channel's bursts are more than a
# two seconds apart.
channel_bursts <- function(intervals) {
  trains <- lapply(intervals, function(ch) {
    sort(as.double(unlist(lapply(ch, function(b) c(b[1], (b[1] + b[2]) / 2, b[2])))))
  })
  b <- detect_bursts(trains, params = list(max_begin_isi = 2, max_end_isi = 2, min_ibi = 0,
                                           min_duration = 0), rec_time = c(0, 30))
  stopifnot(nrow(b) == sum(lengths(intervals)))
  b
}

# burst rule ----

test_that("network bursts from channel bursts: a table of cases", {
  cases <- list(
    list(label = "a burst over two cores takes part in both, and joins neither",
         bursts = list(a = list(c(1, 2)), b = list(c(1.5, 3)), c = list(c(2.5, 4))), k = 2,
         start = c(1.5, 2.5), end = c(2, 3), span_start = c(1, 1.5), span_end = c(3, 4),
         n_channels = c(2L, 2L), peak = c(2, 2) / 3,
         participation = rbind(c(a = 3L, b = 3L, c = 0L), c(0L, 3L, 3L))),
    list(label = "bursts that touch are under way together",
         bursts = list(a = list(c(1, 2)), b = list(c(2, 3)), c = list()), k = 2,
         start = 2, end = 2, span_start = 1, span_end = 3, n_channels = 2L, peak = 2 / 3,
         participation = c(a = 3L, b = 3L, c = 0L)),
    list(label = "two events, a channel without part",
         bursts = list(a = list(c(1, 2), c(10, 11)), b = list(c(1.5, 2.5), c(10.5, 11.5)),
                       c = list(c(20, 21)), d = list()),
         k = 2, start = c(1.5, 10.5), end = c(2, 11), span_start = c(1, 10),
         span_end = c(2.5, 11.5), n_channels = c(2L, 2L), peak = c(0.5, 0.5),
         participation = rbind(c(a = 3L, b = 3L, c = 0L, d = 0L), c(3L, 3L, 0L, 0L))),
    list(label = "too few channels at once",
         bursts = list(a = list(c(1, 2)), b = list(c(1.5, 2.5)), c = list(c(2.6, 3))),
         k = 3, start = numeric(), end = numeric(), span_start = numeric(),
         span_end = numeric(), n_channels = integer(), peak = numeric(),
         participation = matrix(0L, 0, 3)),
    list(label = "network bursts whose spans overlap stay apart",
         bursts = list(a = list(c(1, 3)), b = list(c(1.1, 1.3)), c = list(c(1.2, 1.4)),
                       d = list(c(2.5, 5)), e = list(c(4, 4.5)), f = list(c(4.2, 4.6))),
         k = 3, start = c(1.2, 4.2), end = c(1.3, 4.5), span_start = c(1, 2.5),
         span_end = c(3, 5), n_channels = c(3L, 3L), peak = c(0.5, 0.5),
         participation = rbind(c(3L, 3L, 3L, 0L, 0L, 0L), c(0L, 0L, 0L, 3L, 3L, 3L))),
    # Three channels burst together from 10.005 to 10.2 s while a slow burst runs from 8
    # s: the network burst is the synchronous stretch, the slow burst only widens its span.
    list(label = "a slow burst moves neither the start nor the end",
         bursts = list(slow = list(c(8, 10.1)), x = list(c(10.005, 10.2)),
                       y = list(c(10.01, 10.21)), z = list(c(10.005, 10.2))),
         k = 3, start = 10.005, end = 10.2, span_start = 8, span_end = 10.21,
         n_channels = 4L, peak = 1, participation = rep(3L, 4)),
    list(label = "a dip below the threshold while most bursts carry on is one burst",
         bursts = list(a = list(c(1, 3)), b = list(c(1, 3)), c = list(c(1.5, 1.6)),
                       d = list(c(1.7, 1.8))),
         k = 3, start = 1.5, end = 1.8, span_start = 1, span_end = 3, n_channels = 4L,
         peak = 0.75, participation = rep(3L, 4))
  )
  for (case in cases) {
    nb <- network_bursts(channel_bursts(case$bursts), min_channels = case$k)
    expect_s3_class(nb, "brivane_network_bursts")
    for (column in c("start", "end", "span_start", "span_end", "n_channels")) {
      expect_identical(nb[[column]], case[[column]], label = paste(case$label, column))
    }
    expect_identical(nb$n_spikes, 3L * nb$n_channels, label = case$label)
    expect_equal(nb$peak_fraction, case$peak, label = case$label)
    participation <- attr(nb, "participation")
    expect_identical(colnames(participation), names(case$bursts), label = case$label)
    expected <- case$participation
    if (!is.matrix(expected)) expected <- matrix(expected, 1)
    expect_identical(unname(participation), unname(expected), label = case$label)
  }
})

test_that("the threshold is min_channels, min_fraction of every channel, or the null's", {
  # at most two of five channels in a burst at once
  b <- channel_bursts(list(a = list(c(1, 2)), b = list(c(1.5, 2.5)), c = list(c(2.2, 3)),
                           d = list(), e = list()))
  expect_identical(nrow(network_bursts(b, min_fraction = 0.5)), 0L)
  expect_identical(attr(network_bursts(b, min_fraction = 0.5), "min_channels"), 3L)
  expect_identical(network_bursts(b, min_fraction = 0.4)$start, c(1.5, 2.2))
  expect_identical(nrow(network_bursts(b, min_fraction = 0.41)), 0L)
  expect_identical(network_bursts(b, min_channels = 2)$end, c(2, 2.5))
  # a fraction below two channels still needs two
  expect_identical(attr(network_bursts(b, min_fraction = 0.1), "min_channels"), 2L)
  # by default the null's: channels this sparse rarely burst together, and the threshold
  # is its floor of three
  nb <- network_bursts(b)
  expect_identical(attr(nb, "threshold"), "null")
  expect_identical(attr(nb, "level"), 0.9999)
  expect_identical(attr(nb, "min_channels"), 3L)
})

test_that("the null's threshold is the upper quantile of the channels' shares in bursts", {
  # Twelve channels, each in a burst for 3 s of 30 (a share of 0.1): the number of
  # shifted channels in a burst at once is binomial, and the threshold the fewest that
  # it reaches with a probability of at most 1 - level.
  bursts <- stats::setNames(lapply(0:11, function(k) list(c(1, 4) + 2 * k)),
                            sprintf("c%02d", 1:12))
  b <- channel_bursts(bursts)
  for (level in c(0.9, 0.99, 0.9999)) {
    k <- 0:12
    expected <- max(3L, min(k[stats::pbinom(k - 1, 12, 0.1, lower.tail = FALSE) <= 1 - level]))
    expect_identical(attr(network_bursts(b, level = level), "min_channels"),
                     as.integer(expected), label = sprintf("level %s", level))
  }
  # the active-channel rule: each channel fires in 5 of 50 bins, a share of 0.1
  trains <- stats::setNames(lapply(1:12, function(k) sort(((k + 10 * 0:4) %% 50) / 10 + 0.05)),
                            sprintf("c%02d", 1:12))
  for (level in c(0.9, 0.99)) {
    k <- 0:12
    expected <- max(3L, min(k[stats::pbinom(k - 1, 12, 0.1, lower.tail = FALSE) <= 1 - level]))
    expect_identical(attr(network_bursts(trains, level = level, rec_time = c(0, 5)),
                          "min_channels"), as.integer(expected))
  }
})

test_that("the null's threshold holds for shift surrogates of the same recording", {
  # The share of time that shifted channels spend at or above the threshold, over 40
  # surrogates drawn by surrogates(), is about 1 - level (0.01 here) or less, and the
  # share at one channel fewer is above it.
  set.seed(71)
  trains <- lapply(1:20, function(k) sort(stats::runif(stats::rpois(1, 300), 0, 100)))
  names(trains) <- sprintf("c%02d", 1:20)
  b <- detect_bursts(trains, rec_time = c(0, 100))
  k <- attr(network_bursts(b, level = 0.99), "min_channels")
  at_least <- function(bursts, threshold) {
    time <- c(bursts$start, bursts$end)
    step <- rep(c(1L, -1L), each = nrow(bursts))
    o <- order(time, -step)
    level <- cumsum(step[o])
    sum(diff(time[o])[level[-length(level)] >= threshold]) / 100
  }
  shifted <- surrogates(trains, 40, null = "shift", rec_time = c(0, 100), seed = 3)
  shares <- vapply(shifted, function(s) {
    sb <- detect_bursts(s, rec_time = c(0, 100))
    c(at_least(sb, k), at_least(sb, k - 1L))
  }, numeric(2))
  expect_lt(mean(shares[1, ]), 0.015)
  expect_gt(mean(shares[2, ]), 0.01)
})

test_that("the default finds almost nothing in independent channels at any rate", {
  # 40 independent Poisson channels for 120 s: half of the channels in a bin is crossed
  # by chance at 6 Hz, a fixed 10 channels in a burst at 3 Hz; the null's threshold is not
  set.seed(72)
  for (rate in c(0.5, 3, 6, 10)) {
    trains <- lapply(1:40, function(k) sort(stats::runif(stats::rpois(1, rate * 120), 0, 120)))
    names(trains) <- sprintf("c%02d", 1:40)
    b <- detect_bursts(trains, rec_time = c(0, 120))
    expect_lte(nrow(network_bursts(trains, rec_time = c(0, 120))), 1L,
               label = sprintf("active, %s Hz", rate))
    expect_lte(nrow(network_bursts(b)), 1L, label = sprintf("bursts, %s Hz", rate))
    if (rate == 6) {
      expect_gt(nrow(network_bursts(trains, min_fraction = 0.5, rec_time = c(0, 120))), 50L)
    }
    if (rate == 3) {
      expect_gt(sum(with(network_bursts(b, min_channels = 10), end - start)), 1)
    }
  }
})

test_that("a recording of fewer than three channels has no network bursts, with a warning", {
  one <- list(a = sort(stats::runif(200, 0, 60)))
  for (x in list(one, c(one, list(b = one$a + 0.001)), list())) {
    expect_warning(nb <- network_bursts(x, rec_time = c(0, 60)),
                   "Network bursts need a recording of at least 3 channels; this one has")
    expect_identical(nrow(nb), 0L)
  }
  expect_warning(nb <- network_bursts(detect_bursts(list(), rec_time = c(0, 10))),
                 "at least 3 channels; this one has 0")
  expect_identical(nrow(nb), 0L)
})

# active-channel rule ----

test_that("network bursts from active channels: runs of bins in which enough channels fire", {
  # bins of 0.5 s from 0; at least 2 of 4 channels fire in the bins from 1 to 2 and in
  # the last bin, which the recording's end cuts short
  trains <- list(a = c(0.2, 1.1, 1.2, 1.6, 4.6), b = c(1.4, 3), c = c(1.9, 4.7, 4.75),
                 d = numeric())
  nb <- network_bursts(trains, min_channels = 2, binwidth = 0.5, rec_time = c(0, 4.8))
  expect_identical(nb$start, c(1, 4.5))
  expect_identical(nb$end, c(2, 4.8))
  expect_identical(nb$span_start, c(1.1, 4.6))
  expect_identical(nb$span_end, c(1.9, 4.75))
  expect_identical(nb$n_channels, c(3L, 2L))
  expect_identical(nb$n_spikes, c(5L, 3L))
  expect_identical(nb$peak_fraction, c(2 / 4, 2 / 4))
  expect_identical(attr(nb, "participation"),
                   matrix(c(3L, 1L, 1L, 0L, 1L, 0L, 2L, 0L), 2, byrow = TRUE,
                          dimnames = list(NULL, c("a", "b", "c", "d"))))
  expect_identical(attr(nb, "binwidth"), 0.5)
  expect_identical(attr(nb, "rule"), "active")
})

test_that("the active-channel rule gives the network bursts of the demo", {
  trains <- example_trains()
  rec_time <- c(0, max(unlist(trains)))
  nb <- network_bursts(trains, min_fraction = 0.5, rec_time = rec_time)
  # the demo's rule: runs of bins of 100 ms in which at least half of the cells fire
  active <- active_cells(trains, binwidth = 0.1, rec_time = rec_time)
  runs <- rle(active$counts >= length(trains) / 2)
  run_end <- cumsum(runs$lengths)
  run_start <- run_end - runs$lengths + 1
  expect_identical(nb$start, active$breaks[run_start[runs$values]])
  expect_identical(nb$end, active$breaks[run_end[runs$values] + 1])
  expect_gt(nrow(nb), 20)
  expect_identical(nb$peak_fraction,
                   vapply(which(runs$values), function(k) {
                     max(active$counts[run_start[k]:run_end[k]])
                   }, numeric(1)) / length(trains))
  # every spike of a network burst's bins, and only those, is counted
  counts <- spike_counts(trains, binwidth = 0.1, rec_time = rec_time)
  in_burst <- rep(FALSE, nrow(counts))
  for (k in which(runs$values)) in_burst[run_start[k]:run_end[k]] <- TRUE
  expect_identical(sum(attr(nb, "participation")), as.integer(sum(counts[in_burst, ])))
})

# both rules ----

test_that("planted network bursts are found at their times", {
  set.seed(20261231)
  n <- 40
  len <- 120
  trains <- lapply(seq_len(n), function(k) sort(stats::runif(stats::rpois(1, 0.5 * len), 0, len)))
  names(trains) <- sprintf("e%02d", seq_len(n))
  planted <- c(15.01, 47.31, 80.61, 101.21)
  taking_part <- lapply(planted, function(t0) sort(sample(n, 30)))
  for (k in seq_along(planted)) {
    for (ch in taking_part[[k]]) {
      trains[[ch]] <- sort(c(trains[[ch]], planted[k] + sort(stats::runif(6, 0, 0.08))))
    }
  }

  # the default threshold, from the null
  nb <- network_bursts(trains, rec_time = c(0, len))
  expect_identical(nrow(nb), length(planted))
  expect_equal(nb$start, planted - 0.01)
  expect_equal(nb$end, planted + 0.09)
  for (k in seq_along(planted)) {
    part <- which(attr(nb, "participation")[k, ] > 0)
    expect_true(all(taking_part[[k]] %in% part), label = sprintf("active, burst %d", k))
  }

  b <- detect_bursts(trains, rec_time = c(0, len))
  nb <- network_bursts(b, min_channels = 20)
  expect_identical(nrow(nb), length(planted))
  # the core is where 20 channels burst together, inside the volley; a channel's burst
  # may take in a spike of its own just before or after it, which widens only the span
  expect_true(all(nb$start >= planted & nb$start <= planted + 0.08))
  expect_true(all(nb$end >= planted + 0.02 & nb$end <= planted + 0.08))
  expect_true(all(nb$span_start >= planted - 0.5 & nb$span_start <= nb$start))
  expect_true(all(nb$span_end >= nb$end & nb$span_end <= planted + 0.6))
  # every planted channel takes part; a channel of the background may burst by chance
  for (k in seq_along(planted)) {
    part <- which(attr(nb, "participation")[k, ] > 0)
    expect_true(all(taking_part[[k]] %in% part) && length(part) <= 32,
                label = sprintf("bursts, burst %d", k))
  }
  expect_true(all(nb$peak_fraction >= 20 / n & nb$peak_fraction <= 32 / n))
})

test_that("rows taken from network bursts keep their participation", {
  trains <- example_trains()
  nb <- network_bursts(trains, min_fraction = 0.5, rec_time = c(0, 600))
  part <- attr(nb, "participation")
  for (rows in list(2:4, nb$n_channels > 50, -1, c(3, 3))) {
    sub <- nb[rows, ]
    expect_s3_class(sub, "brivane_network_bursts")
    expect_identical(attr(sub, "participation"), part[rows, , drop = FALSE])
    expect_identical(sub$n_spikes, as.integer(rowSums(attr(sub, "participation"))))
  }
  expect_identical(attr(nb[, c("start", "end")], "participation"), part)
  expect_identical(nb[["start"]], nb$start)
  expect_identical(nb[, "start"], nb$start)
  expect_output(print(nb), "^Network bursts: [0-9]+, with at least 30 of 60 channels active in each bin of 0.1 s, 0 to 600 s")
  expect_output(print(nb[0, ]), "^Network bursts: 0,")
})

test_that("network_bursts checks its arguments", {
  b <- channel_bursts(list(a = list(c(1, 2)), b = list(c(1.5, 2.5)), c = list()))
  trains <- list(a = c(1, 2), b = 3)
  cases <- list(
    list(function() network_bursts(b, binwidth = 1), "`binwidth` applies to trains, not to bursts."),
    list(function() network_bursts(b, rec_time = c(0, 3)), "`rec_time` applies to trains"),
    list(function() network_bursts(b, min_channels = 2, min_fraction = 0.5),
         "Give `min_channels` or `min_fraction`, not both."),
    list(function() network_bursts(b, min_channels = 0), "`min_channels` must be a positive whole number, not 0."),
    list(function() network_bursts(b, min_channels = 1), "`min_channels` must be at least 2, not 1: one channel is not a network."),
    list(function() network_bursts(b, level = 1), "`level` must be a number above 0 and below 1, not 1."),
    list(function() network_bursts(b, min_channels = 2, level = 0.99), "`level` sets the threshold from the null"),
    list(function() network_bursts(b, min_fraction = 0), "`min_fraction` must be a number above 0 and at most 1, not 0."),
    list(function() network_bursts(trains, min_fraction = 2), "`min_fraction` must be a number above 0 and at most 1, not 2."),
    list(function() network_bursts(trains, binwidth = -1), "`binwidth` must be a positive number, not -1."),
    list(function() network_bursts(list(a = "1")), "`x[[\"a\"]]` must be a numeric vector of spike times"),
    list(function() print(network_bursts(b), n = 0), "`n` must be a positive whole number, not 0.")
  )
  for (case in cases) expect_error(case[[1]](), case[[2]], fixed = TRUE)
})

test_that("network bursts summarise, turn into a plain table and draw their stretches", {
  trains <- example_trains()
  nb <- network_bursts(trains, rec_time = c(0, 600))
  df <- as.data.frame(nb)
  expect_identical(class(df), "data.frame")
  expect_identical(names(df), c("start", "end", "span_start", "span_end", "n_channels",
                                "n_spikes", "peak_fraction", "duration"))
  expect_null(attr(df, "participation"))
  expect_identical(df$duration, nb$end - nb$start)
  s <- summary(nb)
  expect_identical(s$count, nrow(nb))
  expect_equal(s$per_minute, nrow(nb) / 10)
  expect_identical(s$table$max[1L], max(nb$end - nb$start))
  expect_output(print(s), sprintf("^%d network bursts", nrow(nb)))
  expect_identical(capture.output(print(nb, n = 2)), format(nb, n = 2))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(nb, trains, window = c(0, 100))
  expect_identical(drawn$shaded, which(nb$end >= 0 & nb$start <= 100))
  expect_identical(graphics::par("usr")[1:2], c(0, 100))
  busiest <- plot(nb, window = 30)
  expect_identical(length(busiest$shaded),
                   max(vapply(nb$start, function(t) sum(nb$start >= t & nb$start <= t + 30),
                              integer(1))))
})
