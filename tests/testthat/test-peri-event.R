# Poisson background at 5 Hz on every channel for 202 s and 100 events, every 2 s; the
# first channels also fire once at a fixed latency after each event. The session's random
# numbers are left as they were.
evoked <- function(latencies = c(0.012, 0.0365, 0.0505), silent = 4L, seed = 11L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  events <- seq(2, 200, by = 2)
  background <- function() sort(stats::runif(stats::rpois(1L, 5 * 202), 0, 202))
  trains <- c(lapply(latencies, function(l) sort(c(background(), events + l))),
              replicate(silent, background(), simplify = FALSE))
  names(trains) <- sprintf("ch%d", seq_along(trains))
  list(recording = recording(trains, rec_time = c(0, 202)), events = events,
       latencies = latencies)
}

# The counts around each event against the bins' edges in absolute time, one event at a
# time.
brute_counts <- function(train, events, window, binwidth) {
  j <- seq.int(round(window[1] / binwidth), round(window[2] / binwidth))
  counts <- numeric(length(j) - 1L)
  for (e in events) {
    edges <- e + j * binwidth
    b <- findInterval(train, edges)
    b <- b[b >= 1 & b < length(edges)]
    counts <- counts + tabulate(b, length(counts))
  }
  counts
}

# peri_event ----

test_that("planted latencies are found within a bin and silent channels have none", {
  p <- evoked()
  for (criterion in c("poisson", "sd")) {
    for (binwidth in c(0.005, 0.01)) {
      label <- sprintf("%s, bins of %s", criterion, binwidth)
      r <- as.data.frame(peri_event(p$recording, p$events, window = c(-0.5, 1),
                                    binwidth = binwidth, criterion = criterion, k = 6))
      expect_named(r, c("channel", "latency", "reliability", "baseline_rate", "response_rate"))
      found <- r$latency[1:3]
      expect_true(all(found <= p$latencies & p$latencies < found + binwidth), label = label)
      expect_true(all(is.na(r$latency[4:7])), label = label)
      expect_equal(r$reliability[1:3], c(1, 1, 1), label = label)
    }
  }
})

test_that("the counts are those of every event's bins in absolute time, edges included", {
  set.seed(5)
  # Times on a grid of 1 ms, so that spikes fall on bins' edges.
  trains <- list(a = sort(round(runif(3000, 0, 60), 3)), b = sort(round(runif(500, 0, 60), 3)),
                 empty = numeric())
  events <- round(sort(runif(40, 2, 58)), 3)
  for (case in list(list(c(-0.5, 1), 0.01), list(c(-0.25, 0.25), 0.005), list(c(0, 0.3), 0.1))) {
    pe <- peri_event(trains, events, window = case[[1]], binwidth = case[[2]],
                     baseline = c(-0.5, 0))
    for (k in seq_along(trains)) {
      expect_equal(unname(pe$counts[k, ]), brute_counts(trains[[k]], events, case[[1]], case[[2]]),
                   label = sprintf("%s, window %s", names(trains)[k], paste(case[[1]], collapse = " ")))
    }
  }
  # A spike at an event's window end is outside it; one at its start is inside.
  pe <- peri_event(list(c(0.7, 1.3, 1.3 + 0.1)), 1.3, window = c(-0.6, 0.1), binwidth = 0.1)
  expect_equal(sum(pe$counts), 2)
  expect_equal(pe$counts[1, c(1, 7)], c(1, 1))
})

test_that("reliability, baseline and response rates count events and spikes in their windows", {
  events <- c(10, 20, 30, 40)
  # After two of the four events a spike 5 ms on; in every baseline (-1 to 0) two spikes.
  train <- sort(c(events[1:2] + 0.005, rep(events, each = 2) - c(0.5, 0.25)))
  r <- as.data.frame(peri_event(list(u = train), events, window = c(-1, 0.5), binwidth = 0.01,
                                response = c(0, 0.02)))
  expect_equal(r$reliability, 0.5)
  expect_equal(r$baseline_rate, 2)
  expect_equal(r$response_rate, 2 / (4 * 0.02))
  # Two spikes in a bin of four events are no response against this baseline.
  expect_true(is.na(r$latency))
  # A silent baseline: the first spike after 0 is the response.
  r <- as.data.frame(peri_event(list(events + 0.2), events, window = c(-0.5, 0.5),
                                binwidth = 0.05))
  expect_equal(r$latency, 0.2)
  expect_equal(r$baseline_rate, 0)
})

test_that("events are taken from a data frame, and those beyond the recording are left out", {
  p <- evoked(silent = 1L)
  by_start <- peri_event(p$recording, data.frame(start = p$events, stop = p$events + 1))
  by_time <- peri_event(p$recording, data.frame(time = p$events))
  expect_equal(by_start$counts, by_time$counts)
  expect_warning(pe <- peri_event(p$recording, c(0.2, p$events, 201.5)),
                 "2 of 102 events were left out")
  expect_equal(pe$counts, by_time$counts)
  expect_equal(nrow(as.data.frame(peri_event(p$recording, p$events, selected = "ch2"))), 1L)
})

test_that("wrong arguments are errors that name them", {
  trains <- list(c(1, 2, 3))
  cases <- list(
    list(args = list(window = c(-0.505, 1)), error = "`window` \\(c\\(-0.505, 1\\)\\) must start and end on whole numbers of `binwidth`"),
    list(args = list(window = c(0.1, 1)), error = "`window` must start at or before 0 and end after it"),
    list(args = list(window = 1), error = "`window` must be two finite numbers"),
    list(args = list(baseline = c(-0.5, 0.1)), error = "`baseline` must end at or before 0"),
    list(args = list(criterion = "z"), error = "`criterion` must be one of \"poisson\", \"sd\""),
    list(args = list(criterion = "sd", baseline = c(-0.01, 0)), error = "at least two bins"),
    list(args = list(alpha = 2), error = "`alpha` must lie between 0 and 1"),
    list(args = list(binwidth = -1), error = "`binwidth` must be a positive number"),
    list(args = list(events = c(1, NA)), error = "`events` holds a time that is not a finite number at position 2"),
    list(args = list(events = data.frame(onset = 1)), error = "must have a column `start` or `time`")
  )
  for (case in cases) {
    args <- list(x = trains, events = 2)
    args[names(case$args)] <- case$args
    expect_error(do.call(peri_event, args), case$error, label = case$error)
  }
})

test_that("responses print the soonest first and draw histograms and rasters", {
  p <- evoked()
  pe <- peri_event(p$recording, p$events, window = c(-0.2, 0.2), binwidth = 0.005)
  out <- capture.output(print(pe, n = 2))
  expect_match(out[3L], "^3 channels respond")
  expect_match(out[5L], "ch1 +12.5 ms|ch1 +10.0 ms")
  expect_match(out[length(out)], "and 5 more channels")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(pe))
  expect_invisible(plot(pe, type = "raster", selected = c("ch1", "ch4"), window = c(-0.05, 0.1)))
  expect_error(plot(pe, xlim = c(0, 1), colour = 2), "`colour` is not an argument of plot\\(\\) for responses to events")
  expect_error(plot(pe, selected = "ch9"), "`selected` names cells that are not in `x`")
})
