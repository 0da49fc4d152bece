#' Surrogate spike trains
#'
#' Surrogates are copies of a recording in which each train's spikes have been moved at
#' random in a way that keeps some of the train's structure and destroys the timing
#' between trains. They give the distribution of a statistic under the hypothesis that
#' the trains fire independently of each other ([pair_significance()]).
#'
#' Three null models, each applied to every train on its own:
#'
#' * `"shift"` (circular shift): the whole train moves by one uniform random offset, and
#'   the spikes pushed past the recording's end come back in at its start, as if the
#'   recording were a circle. Every interval between spikes is kept (the interval across
#'   the wrap point included), and so are bursts and rhythms within the train; only the
#'   train's position relative to the other trains changes. The offset is drawn over the
#'   whole recording, or from `-width` to `width` when `width` is given. Shifted spikes
#'   lie from the recording's start up to but not including its end: the end is the same
#'   point of the circle as the start, so a spike at the end, or one that rounding puts
#'   there, is placed at the start.
#' * `"jitter"` (uniform jitter): every spike moves on its own by a uniform random amount
#'   between `-width` and `width`. A spike that would leave the recording is drawn again
#'   until it lands inside: it is drawn uniformly from the part of its window that lies
#'   in the recording, so spikes pile up at neither edge. The train's spike count and its
#'   rate at time scales much longer than `width` are kept; timing finer than `width`,
#'   and the intervals, are not. The spikes are sorted again.
#' * `"shuffle"` (interval shuffle): the intervals between the train's spikes are put in
#'   a random order, starting from its first spike, which stays where it is. The spike
#'   count and the distribution of intervals are kept, and so is the last spike; changes
#'   in the rate over the recording are flattened.
#'
#' @section What each null keeps:
#' | | spike count | rate over time | intervals (their distribution) | serial order of intervals | bursts | timing between trains |
#' |---|---|---|---|---|---|---|
#' | `"shift"` | kept | kept, moved with the train | kept | kept | kept | destroyed at every scale |
#' | `"jitter"` | kept | kept at scales longer than `width` | not kept below `width` | not kept below `width` | kept if longer than `width`, blurred otherwise | destroyed below `width`, kept above |
#' | `"shuffle"` | kept | flattened | kept | destroyed | destroyed | destroyed |
#'
#' Where each is anti-conservative (finds too many pairs significant):
#'
#' * `"shuffle"` on bursty trains. Putting the intervals in a random order scatters a
#'   burst's short intervals over the recording, so the surrogates have no bursts, and
#'   two independent bursty trains meet more often than their surrogates do. On
#'   independent bursty trains it gave 6.3% false positives at a nominal 5% and 1.3% at
#'   1% (z-scores with a standard deviation of 1.15), where the shift gave 4.4% and 0.6%
#'   and the jitter of 50 ms 4.4% and 0.4% (BENCHMARKS.md, "Nulls on independent
#'   trains": 10 runs of 20 trains). `null = "shuffle"` warns when a
#'   train is bursty: when the correlation of each of its log intervals with the next is
#'   above 0.2 and above three standard errors, 3 / sqrt(intervals) (a train whose
#'   intervals are independent, which the shuffle keeps exactly, has 0 on average).
#'   It is exact only for trains whose intervals are independent of each other.
#' * `"shift"` when the trains share slow changes of rate: a shift keeps each train's
#'   bursts but not their alignment with the other trains' bursts, so on a culture with
#'   network bursts every pair comes out significant (1770 of 1770 pairs on one such
#'   recording). That is true against this null, which is independent trains, but it is
#'   a statement about co-varying rates, not about fine spike timing.
#' * `"jitter"` tests timing finer than `width` against the rate at scales longer than
#'   it; it is conservative for independent trains (fewer false positives than nominal),
#'   and synchrony slower than `width` is kept in the null and not detected.
#'
#' No null that keeps both the serial order of the intervals and the rate over time
#' (such as moving whole bursts, or resampling blocks of intervals) is offered: the
#' literature gives such resampling, for example the rate- and history-preserving
#' resampling of Harrison and Geman (2009), only for a chosen history length and
#' conditioning, whose properties on multi-electrode recordings have not been checked
#' here. For a question about fine timing, use `"jitter"` with a `width` longer than the
#' timing asked about; for plain independence, `"shift"`.
#'
#' Trains without spikes stay empty, and a train of one spike can only move by shifting
#' or jitter. Surrogate trains are valid input to every function of the package: in
#' ascending order and inside the recording.
#'
#' @section Random numbers and parallel work:
#' The surrogates are drawn in futures, on the workers of the [future::plan()] set, each
#' from a random number stream of its own that is derived from `seed` (future's parallel-safe
#' L'Ecuyer-CMRG streams). The same `seed` thus gives the same surrogates under every
#' [future::plan()] and number of workers, and the `k`-th surrogate of `surrogates(x, n_surrogates,
#' seed = s)` is the `k`-th that [pair_significance()] draws with the same `seed`, null
#' and width. With `seed = NULL` the streams are derived from the session's random
#' numbers, so [set.seed()] beforehand makes the result reproducible as well. Progress is
#' reported through \pkg{progressr}: wrap the call in [progressr::with_progress()].
#'
#' @param x A recording, or a list of spike trains (numeric vectors of spike times in
#'   seconds, each in ascending order), named after the cells.
#' @param n_surrogates The number of surrogates: a positive whole number.
#' @param null The null model: `"shift"`, `"jitter"` or `"shuffle"` (see Details).
#' @param ... Arguments under the names of earlier releases (`n` for `n_surrogates`,
#'   `method` for `null`), which still work with a warning; any other argument is an
#'   error.
#' @param width For `"jitter"`: the largest distance a spike moves, in seconds (needed).
#'   For `"shift"`: the largest offset, in seconds; `NULL` (the default) for offsets over
#'   the whole recording. Not used by `"shuffle"`.
#' @param rec_time The recording's start and end, in seconds, `c(start, end)`: the extent
#'   the surrogate spikes stay in. By default that of the recording, or for a list of
#'   trains from its first to its last spike; spikes outside it are left out, with a
#'   warning.
#' @param seed A whole number that fixes the random numbers, or `NULL` (see Random numbers
#'   and parallel work).
#' @return A list of `n` surrogates, each of the kind `x` is: a recording, or a list of
#'   trains with the names of `x`. A surrogate recording keeps the channels' data and
#'   drops the data of each spike, which belong to the spikes as recorded.
#' @references
#' Harrison MT, Geman S (2009). A rate and history-preserving resampling algorithm for
#' neural spike trains. *Neural Computation* 21(5):1244-1258.
#' @seealso [pair_significance()], which tests every pair of cells against surrogates.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' few <- trains[c("ch12", "ch13")]
#' shifted <- surrogates(few, n_surrogates = 3, rec_time = c(0, 600), seed = 1)
#' lengths(shifted[[1]])
#' # a circular shift keeps every interval, the one across the wrap point included
#' gaps <- function(x) sort(c(diff(x), 600 - (x[length(x)] - x[1])))
#' all.equal(gaps(few[["ch12"]]), gaps(shifted[[1]][["ch12"]]))
#'
#' jittered <- surrogates(few, n_surrogates = 3, null = "jitter", width = 0.01,
#'                        rec_time = c(0, 600), seed = 1)
#' range(jittered[[1]][["ch12"]] - few[["ch12"]])
#' @export
surrogates <- function(x, n_surrogates, ..., null = c("shift", "jitter", "shuffle"),
                       width = NULL, rec_time = NULL, seed = NULL) {
  old <- renamed_args(list(...), c(n = "n_surrogates", method = "null"), "surrogates()",
                      positional = c("null", "width", "rec_time", "seed"))
  for (name in intersect(names(old), c("null", "width", "rec_time", "seed"))) {
    assign(name, old[[name]])
  }
  layout <- train_layout(x, rec_time, arg = "x")
  n_surrogates <- check_count(n_surrogates, "n_surrogates")
  null <- match_choice(null, c("shift", "jitter", "shuffle"), "null")
  draw <- surrogate_maker(null, width, layout$rec_time)
  if (null == "shuffle") warn_bursty(layout)
  future_seed <- check_seed(seed)
  check_result_size(8 * as.double(length(layout$spikes)) * n_surrogates,
                    sprintf("%s surrogates (`n_surrogates`) of %s spikes would take",
                            format(n_surrogates, big.mark = ","),
                            format(length(layout$spikes), big.mark = ",")))
  rebuild <- if (inherits(x, "brivane_recording")) {
    function(trains) surrogate_recording(x, trains, layout$rec_time)
  } else {
    identity
  }
  map_surrogates(n_surrogates, future_seed,
                 function(k) rebuild(draw(layout$trains, layout$rec_time)))
}

# The function that draws one surrogate of a list of trains inside rec_time, from the
# current random-number stream. `width` is checked here, for the null it belongs to.
surrogate_maker <- function(null, width, rec_time) {
  if (null == "shuffle" && !is.null(width)) {
    stop_input("`width` is not used by the interval shuffle: leave it NULL.")
  }
  if (null == "jitter" && is.null(width)) {
    stop_input("`width` must be given for the jitter: the largest distance a spike moves.")
  }
  if (!is.null(width)) {
    width <- check_positive(width, "width")
    # A jitter's window is cut to the recording, so any width works; a shift's offsets
    # are drawn from -width to width, which must be a span a double holds and at most the
    # circle of the recording.
    if (null == "shift" && width > diff(rec_time)) {
      stop_input("`width` (%s s) is longer than the recording (%s s): give a width within it, or none for offsets over the whole recording.",
                 shown(width), format(diff(rec_time), digits = 15))
    }
  }
  switch(null,
    shift = function(trains, rec_time) {
      len <- rec_time[2L] - rec_time[1L]
      lapply(trains, function(t) {
        offset <- if (is.null(width)) stats::runif(1L, 0, len) else stats::runif(1L, -width, width)
        shift_train(t, offset, rec_time)
      })
    },
    jitter = function(trains, rec_time) lapply(trains, jitter_train, width, rec_time),
    shuffle = function(trains, rec_time) lapply(trains, shuffle_train, rec_time)
  )
}

# Warns once when a train's intervals depend on the ones before them, as in bursts, where
# the interval shuffle's null is anti-conservative. The measure: the correlation of each
# log interval with the next, 0 on average for a train whose intervals are independent
# (which the shuffle keeps exactly); bursty above 0.2 and above three of its standard
# errors, 3 / sqrt(intervals), in a train of at least 10 intervals.
warn_bursty <- function(layout) {
  bursty <- vapply(layout$trains, function(t) {
    d <- diff(t)
    d <- log(d[d > 0])
    m <- length(d)
    if (m < 11L) return(FALSE)
    r <- suppressWarnings(stats::cor(d[-1L], d[-m]))
    is.finite(r) && r > max(0.2, 3 / sqrt(m - 1))
  }, logical(1))
  if (any(bursty)) {
    warning(sprintf("%d of %d trains are bursty (the correlation of each log interval with the next is above 0.2 and three standard errors), and the interval shuffle puts their short intervals apart: its null lacks their bursts, and it finds pairs significant too often. Use null = \"shift\", or \"jitter\" with a `width`.",
                    sum(bursty), length(bursty)), call. = FALSE)
  }
  invisible(bursty)
}

# The train moved by `offset` around the circle that joins the recording's end to its
# start: every spike lands from the start up to but not including the end.
shift_train <- function(t, offset, rec_time) {
  if (!length(t)) return(t)
  start <- rec_time[1L]
  end <- rec_time[2L]
  y <- start + (t - start + offset) %% (end - start)
  # Mathematically every value lies below the end; one that rounds onto it (or past it,
  # or below the start) sits at the wrap point, which is the start.
  y[y >= end | y < start] <- start
  # The moved train is the ascending one rotated: the spikes that wrapped come first. A
  # spike the line above moved to the start is one more descent, left to the sort.
  down <- which(y[-1L] < y[-length(y)])
  if (length(down) == 1L) y <- c(y[(down + 1L):length(y)], y[seq_len(down)])
  if (length(down) > 1L || is.unsorted(y)) sort.int(y) else y
}

# Every spike moved by up to `width`, drawn uniformly from the part of its window that lies
# inside the recording, then sorted. The k-th sorted spike stays within `width` of the
# k-th original one.
jitter_train <- function(t, width, rec_time) {
  if (!length(t)) return(t)
  lo <- pmax(t - width, rec_time[1L])
  hi <- pmin(t + width, rec_time[2L])
  # runif() forms lo + (hi - lo) * u, which can round just past hi.
  y <- pmin(pmax(stats::runif(length(t), lo, hi), lo), hi)
  sort.int(y, method = "radix")
}

# The train's intervals in a random order after its first spike. With fewer than three
# spikes there is no other order.
shuffle_train <- function(t, rec_time) {
  if (length(t) < 3L) return(t)
  gaps <- diff(t)
  y <- c(t[1L], t[1L] + cumsum(gaps[sample.int(length(gaps))]))
  # The running sum can end a rounding error past the last spike, and so past the end.
  pmin(y, rec_time[2L])
}

# A recording like `x` holding `trains` over `rec_time`. Data read for each spike belong
# to the original spikes, not to the moved ones, and are dropped.
surrogate_recording <- function(x, trains, rec_time) {
  new_recording(new_layout(trains, rec_time), rec_time[1L], rec_time[2L], x$unit,
                x$sampling_rate, x$channels)
}

# What future_map()'s `seed` is given for `seed`: a whole number as an integer, or
# TRUE, which derives the streams from the session's random numbers.
check_seed <- function(seed, arg = "seed") {
  if (is.null(seed)) return(TRUE)
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) ||
      abs(seed) > int_max) {
    stop_input("`%s` must be a whole number or NULL, not %s.", arg, shown(seed))
  }
  as.integer(seed)
}

# `fun(k)` for k = 1, ..., n over the plan's workers, each k with a random-number stream of
# its own derived from `future_seed` (see map_seeds()): the values do not depend on how the
# k are split among workers. One progress step per k.
map_surrogates <- function(n, future_seed, fun) {
  future_map(seq_len(n), fun, seed = future_seed)
}
