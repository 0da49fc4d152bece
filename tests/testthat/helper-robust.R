# Fixtures for the robustness tests: hostile but consistent inputs, and output vectors that
# carry sentinels beyond the length a routine is told.

sentinel <- -31415.5
sentinel_int <- -31415L
n_sentinels <- 7L

# Spike times that break every assumption a routine may make: NaN, infinities, ties, huge
# and tiny magnitudes, and an order that is sometimes ascending and sometimes not.
hostile_times <- function(n) {
  if (n == 0) return(numeric())
  pool <- c(NaN, Inf, -Inf, 0, -0, 1e300, -1e300, 1e-300, 5e-324, 2^31, 2^53, 1, 1, 2.5)
  x <- switch(sample(4, 1),
    round(stats::runif(n, -5, 20), 1),
    stats::runif(n, -1e9, 1e9),
    sample(pool, n, replace = TRUE),
    ifelse(stats::runif(n) < 0.2, sample(pool, n, replace = TRUE), stats::rnorm(n, 5, 5))
  )
  if (stats::runif(1) < 0.5) sort(x, na.last = TRUE) else x
}

hostile_scalar <- function() {
  sample(list(0, -0, 1, 0.5, 2.5, -1, 1e-300, 1e300, Inf, -Inf, NaN, 5e-324), 1)[[1]]
}

# Counts that agree with a spike vector of `total` elements; negative counts, where a routine
# takes them as zero spikes, are mixed in when `negative` is TRUE.
hostile_counts <- function(ncells, total, negative = FALSE) {
  counts <- if (ncells > 0) as.integer(tabulate(sample(ncells, total, replace = TRUE), ncells))
            else integer()
  if (negative && ncells > 0) {
    empty <- counts == 0
    counts[empty] <- sample(c(0L, -1L, -7L, -2147483647L), sum(empty), replace = TRUE)
  }
  counts
}

# A vector of `n` initial values followed by sentinels.
padded <- function(values, int = FALSE) {
  if (int) c(as.integer(values), rep(sentinel_int, n_sentinels))
  else c(as.double(values), rep(sentinel, n_sentinels))
}

expect_sentinels_kept <- function(out, n, label) {
  expected <- rep(if (is.integer(out)) sentinel_int else sentinel, n_sentinels)
  expect_same(out[seq_len(n_sentinels) + n], expected, label = label)
}
