# Shared fixtures: trains as lists of numeric vectors, flattened the way the routines take them.

# Flattens a list of trains into the spike, count and start-index vectors. `order` gives the
# order in which the trains are laid into the spike vector; first_index still refers to the
# trains in their list order, so a routine that uses it must find them wherever they lie.
flatten_trains <- function(trains, order = seq_along(trains)) {
  counts <- lengths(trains)
  starts <- integer(length(trains))
  starts[order] <- c(0L, cumsum(counts[order]))[seq_along(order)]
  list(
    spikes = as.double(unlist(trains[order], use.names = FALSE)),
    nspikes = as.integer(counts),
    first_index = as.integer(starts),
    ncells = length(trains)
  )
}

# An ascending train of about `rate * len` spikes in (0, len), rounded to `digits` so that
# ties and exact window edges occur.
random_train <- function(rate, len, digits = 2) {
  n <- stats::rpois(1, rate * len)
  sort(round(stats::runif(n, 0, len), digits))
}

# What an output element holds before the call where the routine must leave it alone, so
# that a write shows.
untouched <- -777
untouched_int <- -777L

# Values followed by n untouched elements of their type.
then_untouched <- function(values, n = 2) {
  c(values, rep(if (is.integer(values)) untouched_int else untouched, n))
}

# Histogram counts followed by two untouched elements.
bins_then_untouched <- function(counts) then_untouched(as.integer(counts))

# A matrix of untouched elements.
sentinel_matrix <- function(n, value = untouched) matrix(value, n, n)

# R guards the vectors it copies for .C and reports any write past their ends.
options(CBoundsCheck = TRUE)
