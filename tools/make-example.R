# Makes the example recording inst/extdata/mea60.csv.gz: a simulated 60-channel array
# (an 8 x 8 grid without its corners, 200 um apart) recorded for 10 minutes.
#
# - Background: every channel fires as a Poisson process, at its own rate of 0.3 to 2 Hz.
# - Network bursts: about every 15 s (Poisson onsets), most channels (each with
#   probability 0.85) fire a volley of spikes together. A burst starts at a random
#   electrode and spreads over the array at 0.1 m/s, so far channels join later; each
#   channel's spikes follow its start by gamma-distributed delays (mean 60 ms).
# - Coupled pairs: three leader channels fire at 3 Hz, and after 70% of their spikes their
#   follower fires 2 ms later (jitter sd 0.5 ms).
#
# - Refractory period: no channel fires within 2 ms of its previous spike, and it recovers
#   over the next few ms: a spike that comes t after the channel's previous one is kept
#   with probability 1 - exp(-(t - 2 ms) / 2 ms). Spikes are kept or dropped in time order,
#   so each interval in the file is one the channel could fire.
#
# Spike times are rounded to 0.1 ms. The seed is fixed: running this again gives the same
# file. Run it with the package installed, e.g. `make example`.
#
# Usage: Rscript tools/make-example.R [OUTPUT]
library(Brivane)

args <- commandArgs(trailingOnly = TRUE)
output <- if (length(args)) args[[1]] else "inst/extdata/mea60.csv.gz"

set.seed(20240611)
duration <- 600
grid <- expand.grid(row = 1:8, col = 1:8)
grid <- grid[!(grid$row %in% c(1, 8) & grid$col %in% c(1, 8)), ]
channels <- sprintf("ch%d%d", grid$col, grid$row)
n <- length(channels)
pitch <- 200e-6

poisson_times <- function(rate, len) sort(stats::runif(stats::rpois(1, rate * len), 0, len))

# Background firing.
rates <- stats::runif(n, 0.3, 2)
trains <- lapply(rates, poisson_times, len = duration)

# Network bursts.
onsets <- cumsum(stats::rexp(60, 1 / 15))
onsets <- onsets[onsets < duration - 2]
for (onset in onsets) {
  origin <- sample(n, 1)
  distance <- sqrt((grid$row - grid$row[origin])^2 + (grid$col - grid$col[origin])^2) * pitch
  start <- onset + distance / 0.1
  size <- stats::runif(1, 0.6, 1.4)
  for (k in which(stats::runif(n) < 0.85)) {
    volley <- start[k] + stats::rgamma(stats::rpois(1, 6 * size), shape = 2, rate = 2 / 0.06)
    trains[[k]] <- c(trains[[k]], volley)
  }
}

# Strongly coupled pairs: leader -> follower.
pairs <- list(c("ch23", "ch24"), c("ch45", "ch55"), c("ch67", "ch76"))
for (p in pairs) {
  leader <- match(p[1], channels)
  follower <- match(p[2], channels)
  drive <- poisson_times(3, duration)
  trains[[leader]] <- c(trains[[leader]], drive)
  copied <- drive[stats::runif(length(drive)) < 0.7]
  trains[[follower]] <- c(trains[[follower]], copied + stats::rnorm(length(copied), 0.002, 0.0005))
}

# Spike times in ticks of 0.1 ms, so that the refractory period is compared exactly;
# dividing a tick count by 10^4 gives the double that the decimal time reads back as.
ticks_per_s <- 1e4
refractory <- 20  # 2 ms, in ticks
recovery <- 20    # time constant of the recovery after it, 2 ms
refract <- function(ticks) {
  chance <- stats::runif(length(ticks))
  keep <- logical(length(ticks))
  last <- -Inf
  for (i in seq_along(ticks)) {
    gap <- ticks[i] - last
    if (gap >= refractory && chance[i] < 1 - exp(-(gap - refractory) / recovery)) {
      keep[i] <- TRUE
      last <- ticks[i]
    }
  }
  ticks[keep]
}
trains <- lapply(trains, function(x) {
  ticks <- sort(round(x * ticks_per_s))
  refract(ticks[ticks >= 0 & ticks < duration * ticks_per_s]) / ticks_per_s
})
names(trains) <- channels
write_spikes(trains, output)
cat(sprintf("wrote %s: %d channels, %d spikes, %.0f s, %d network bursts\n", output,
            length(trains), sum(lengths(trains)), duration, length(onsets)))
