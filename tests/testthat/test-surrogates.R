# Surrogate trains: what each method keeps, the extent they stay in, and their random
# numbers.

# Poisson trains of `rate` spikes per second over `rec_time`.
poisson_trains <- function(ncells, rate, rec_time) {
  lapply(stats::setNames(seq_len(ncells), sprintf("c%02d", seq_len(ncells))), function(k) {
    sort(stats::runif(stats::rpois(1, rate * diff(rec_time)), rec_time[1], rec_time[2]))
  })
}

# The intervals of a train on the circle that joins the recording's end to its start, the
# one across the wrap point included, in ascending order.
circular_gaps <- function(t, rec_time) {
  if (length(t) < 2) return(numeric())
  sort(c(diff(t), diff(rec_time) - (t[length(t)] - t[1])))
}

# Trains that test the edges: none, one spike, spikes on both ends of the recording, ties.
edge_fixtures <- list(
  empty = numeric(),
  one = 3.7,
  ends = c(2, 3.5, 12),
  start_only = c(2, 2, 5),
  end_only = c(11.2, 12, 12),
  two = c(4, 9.25)
)
edge_extent <- c(2, 12)

test_that("every method keeps the spike count, the order and the extent", {
  set.seed(11)
  x <- c(edge_fixtures, poisson_trains(3, 5, edge_extent))
  for (method in c("shift", "jitter", "shuffle")) {
    width <- if (method == "jitter") 0.8 else NULL
    draws <- surrogates(x, 20, null = method, width = width, rec_time = edge_extent, seed = 5)
    expect_length(draws, 20)
    wrong <- character()
    for (s in draws) {
      expect_identical(names(s), names(x))
      expect_identical(lengths(s), lengths(x), label = method)
      for (name in names(s)) {
        t <- s[[name]]
        # A shifted spike never lands on the end, the same point of the circle as the start.
        beyond <- if (method == "shift") t >= edge_extent[2] else t > edge_extent[2]
        if (!is.double(t) || is.unsorted(t) || any(t < edge_extent[1]) || any(beyond)) {
          wrong <- c(wrong, name)
        }
      }
    }
    expect_identical(unique(wrong), character(), label = method)
  }
})

test_that("a circular shift keeps every interval on the circle and moves each train", {
  set.seed(12)
  x <- c(edge_fixtures[c("ends", "start_only", "end_only", "two")],
         poisson_trains(4, 3, edge_extent))
  draws <- surrogates(x, 10, rec_time = edge_extent, seed = 6)
  for (name in names(x)) {
    gaps <- lapply(draws, function(s) circular_gaps(s[[name]], edge_extent))
    expect_equal(gaps, rep(list(circular_gaps(x[[name]], edge_extent)), length(draws)),
                 tolerance = 1e-12, label = name)
  }
  moved <- vapply(draws, function(s) !identical(s$c01, x$c01), logical(1))
  expect_true(all(moved))
})

test_that("a shift limited by width moves each train by at most width around the circle", {
  x <- list(a = c(3, 4.5, 8), b = 11.9)
  draws <- surrogates(x, 50, width = 0.5, rec_time = edge_extent, seed = 7)
  signed <- function(d) (d + 5) %% 10 - 5  # a difference on the circle of length 10
  offset_a <- vapply(draws, function(s) signed(s$a[1] - x$a[1]), numeric(1))
  offset_b <- vapply(draws, function(s) signed(s$b - x$b), numeric(1))
  expect_true(all(abs(offset_a) <= 0.5 & abs(offset_b) <= 0.5))
  expect_false(isTRUE(all.equal(offset_a, offset_b)))  # an offset of its own for each train
  # b's spike, 0.1 before the end, wraps to the start exactly when its offset passes 0.1;
  # both happen among 50 offsets.
  wrapped <- vapply(draws, function(s) s$b < 3, logical(1))
  expect_identical(wrapped, offset_b > 0.1)
  expect_true(any(wrapped) && !all(wrapped))
})

test_that("a shift limited by width moves trains back as often as forward", {
  # 400 offsets drawn uniformly from -width to width: about half of them negative, and
  # every quarter of the range reached
  x <- list(a = c(4, 6.5, 9))
  draws <- surrogates(x, 400, width = 1, rec_time = edge_extent, seed = 8)
  offset <- vapply(draws, function(s) ((s$a[1] - x$a[1]) + 5) %% 10 - 5, numeric(1))
  expect_true(all(abs(offset) <= 1))
  expect_gt(mean(offset < 0), 0.4)
  expect_lt(mean(offset < 0), 0.6)
  expect_true(all(table(cut(offset, seq(-1, 1, by = 0.5))) > 50))
})

test_that("a shifted spike that rounds onto the end is put at the start", {
  # Offsets that bring a spike onto the end exactly, or within a rounding error of it, on
  # extents whose ends are not exactly representable: the sum rounds onto the end in about
  # one case in thirty.
  set.seed(13)
  at_end <- 0
  wrong <- character()
  for (case in 1:400) {
    start <- if (case %% 2) round(stats::runif(1, -1e3, 1e3), 1) else stats::runif(1, -1e3, 1e3)
    end <- start + stats::runif(1, 0.01, 1000)
    if (case %% 3) end <- round(end, 1)
    if (end <= start) next
    t <- c(start, sort(stats::runif(5, start, end)), end)
    len <- end - start
    for (offset in c(end - t, len - (t - start), len * (1 - 2^-52), len * (1 - 2^-53))) {
      raw <- start + (t - start + offset) %% len
      at_end <- at_end + any(raw >= end)
      y <- Brivane:::shift_train(t, offset, c(start, end))
      if (length(y) != length(t) || any(y < start | y >= end) || is.unsorted(y)) {
        wrong <- c(wrong, sprintf("start %.17g, end %.17g, offset %.17g", start, end, offset))
      }
    }
  }
  expect_identical(utils::head(wrong, 3), character())
  expect_gt(at_end, 0)  # the cases do reach the edge that the rule is for
})

test_that("a jittered spike stays within width of its own place, inside the recording", {
  set.seed(14)
  x <- c(edge_fixtures, poisson_trains(3, 8, edge_extent))
  draws <- surrogates(x, 20, null = "jitter", width = 0.3, rec_time = edge_extent, seed = 8)
  for (name in names(x)) {
    # Sorting keeps it: the k-th sorted spike is within width of the k-th original one.
    far <- vapply(draws, function(s) any(abs(s[[name]] - x[[name]]) > 0.3), logical(1))
    expect_false(any(far), label = name)
  }
  expect_false(identical(draws[[1]]$c01, x$c01))
  # A width longer than the recording still keeps every spike inside it.
  wide <- surrogates(x, 5, null = "jitter", width = 50, rec_time = edge_extent, seed = 9)
  spikes <- unlist(wide)
  expect_true(all(spikes >= 2 & spikes <= 12))
})

test_that("a spike near an edge is jittered uniformly over the part of its window inside", {
  # A spike half a width after the start: drawn again until inside, it is uniform from the
  # start to 1.5 widths after it (mean 0.75 widths); reflected at the start, its mean would
  # be 0.625 widths. The standard error of the mean of 2000 draws is 0.01 widths.
  draws <- surrogates(list(a = 0.5), 2000, "jitter", width = 1, rec_time = c(0, 10), seed = 10)
  moved <- vapply(draws, function(s) s$a, numeric(1))
  expect_true(all(moved >= 0 & moved <= 1.5))
  expect_equal(mean(moved), 0.75, tolerance = 0.05 / 0.75)
  expect_gt(mean(moved > 1), 0.25)  # a third of the window lies beyond one width
})

test_that("an interval shuffle keeps the first spike, the last and every interval", {
  set.seed(15)
  x <- c(edge_fixtures, poisson_trains(3, 5, edge_extent))
  draws <- surrogates(x, 20, null = "shuffle", rec_time = edge_extent, seed = 11)
  for (name in names(x)) {
    original <- x[[name]]
    if (!length(original)) next
    ends <- vapply(draws, function(s) s[[name]][c(1, length(original))], numeric(2))
    expect_identical(ends[1, ], rep(original[1], length(draws)), label = name)
    expect_equal(ends[2, ], rep(original[length(original)], length(draws)), tolerance = 1e-12,
                 label = name)
    gaps <- lapply(draws, function(s) sort(diff(s[[name]])))
    expect_equal(gaps, rep(list(sort(diff(original))), length(draws)), tolerance = 1e-12,
                 label = name)
  }
  # Three spikes have two orders of their intervals, and both occur.
  three <- surrogates(list(a = c(1, 3.5, 4)), 40, "shuffle", rec_time = c(0, 5), seed = 12)
  seen <- unique(lapply(three, function(s) s$a))
  expect_setequal(seen, list(c(1, 3.5, 4), c(1, 1.5, 4)))
})

test_that("the same seed gives the same surrogates, another seed others", {
  set.seed(16)
  x <- poisson_trains(3, 5, c(0, 20))
  for (method in c("shift", "jitter", "shuffle")) {
    width <- if (method == "jitter") 0.1 else NULL
    a <- surrogates(x, 4, null = method, width = width, rec_time = c(0, 20), seed = 42)
    expect_identical(surrogates(x, 4, null = method, width = width, rec_time = c(0, 20), seed = 42), a)
    expect_false(identical(surrogates(x, 4, null = method, width = width, rec_time = c(0, 20),
                                      seed = 43), a))
    # Without a seed, the session's random numbers decide.
    set.seed(1)
    b <- surrogates(x, 4, null = method, width = width, rec_time = c(0, 20))
    set.seed(1)
    expect_identical(surrogates(x, 4, null = method, width = width, rec_time = c(0, 20)), b)
  }
})

test_that("surrogates of a recording are recordings over its extent", {
  trains <- list(a = c(1, 2, 8), b = c(0.5, 9.5))
  recording <- structure(list(layout = Brivane:::new_layout(trains, c(0, 10)), start = 0,
                              end = 10, unit = "s", channels = data.frame(name = c("a", "b")),
                              spike_data = data.frame(amplitude = 1:5)),
                         class = "brivane_recording")
  draws <- surrogates(recording, 3, seed = 1)
  expect_length(draws, 3)
  for (s in draws) {
    expect_s3_class(s, "brivane_recording")
    expect_identical(s$channels, recording$channels)
    expect_identical(names(s), names(recording))
    expect_null(s$spike_data)
    expect_identical(s$layout$rec_time, c(0, 10))
    expect_identical(s$layout$counts, c(3L, 2L))
    expect_identical(s$layout$spikes, unlist(s$layout$trains, use.names = FALSE))
  }
  # The same surrogates as those of its trains.
  plain <- surrogates(trains, 3, rec_time = c(0, 10), seed = 1)
  expect_identical(lapply(draws, function(s) s$layout$trains), plain)
})

test_that("bad arguments are refused with a message that names them", {
  x <- list(a = c(1, 2, 3))
  cases <- list(
    list(args = list(x, 0), message = "`n_surrogates` must be a positive whole number"),
    list(args = list(x, 2.5), message = "`n_surrogates` must be a positive whole number"),
    list(args = list(x, 2, null = "jitter"), message = "`width` must be given for the jitter"),
    list(args = list(x, 2, null = "jitter", width = -1), message = "`width` must be a positive number"),
    list(args = list(x, 2, null = "shuffle", width = 1), message = "`width` is not used by the interval shuffle"),
    list(args = list(x, 2, null = "reverse"), message = '`null` must be one of "shift", "jitter", "shuffle", not "reverse".'),
    list(args = list(x, 2, seed = 1.5), message = "`seed` must be a whole number or NULL"),
    list(args = list(x, 2, seed = "a"), message = "`seed` must be a whole number or NULL"),
    list(args = list(list(a = c(2, 1)), 2), message = "`x[[\"a\"]]` is not in ascending order")
  )
  for (case in cases) {
    expect_error(do.call(surrogates, case$args), case$message, fixed = TRUE,
                 label = case$message)
  }
})
