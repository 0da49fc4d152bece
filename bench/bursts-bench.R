# Burst detection from R: what detect_bursts(), network_bursts() and burst_overlap() cost
# on the example recording and on a large array, and how the cost grows with the spikes.
# Prints markdown tables for BENCHMARKS.md.
#
# Usage: Rscript bench/bursts-bench.R [LIBRARY [REPETITIONS]]
#   LIBRARY      the library the package is installed in; "" or none: R's own library
#                paths, which hold R's user library, where `make install` puts it
#   REPETITIONS  runs of each call on the large inputs, the median reported (default 3)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
repetitions <- if (length(args) > 1) as.integer(args[[2]]) else 3L
suppressPackageStartupMessages(library(Brivane))

methods <- c("max_interval", "log_isi", "poisson_surprise")

# The median elapsed time of `times` runs of `call`, and the most memory R held during one
# run beyond what it held before (R's own count, from gc(): vectors and cells).
measure <- function(call, times = repetitions) {
  elapsed <- numeric(times)
  for (k in seq_len(times)) {
    invisible(gc())
    elapsed[k] <- system.time(call())[["elapsed"]]
  }
  before <- sum(gc(reset = TRUE)[, 2L])
  value <- call()
  peak <- sum(gc()[, 6L]) - before
  list(time = stats::median(elapsed), memory = peak, value = value)
}

seconds <- function(s) if (s < 1) sprintf("%.0f ms", s * 1000) else sprintf("%.2f s", s)

# Poisson trains, `rate` spikes a second on every channel, from a fixed seed.
poisson_trains <- function(channels, duration, rate) {
  set.seed(20261231)
  trains <- lapply(seq_len(channels), function(k) {
    t <- cumsum(stats::rexp(ceiling(rate * duration * 1.2 + 50), rate))
    t[t < duration]
  })
  names(trains) <- sprintf("ch%04d", seq_len(channels))
  trains
}

cat(sprintf("R %s, %s, %d repetitions on the large inputs\n\n", getRversion(),
            utils::sessionInfo()$running, repetitions))

# The example recording ----
example <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
rec_time <- c(0, 600)
cat(sprintf("Example recording: %d channels, %d spikes, 600 s; median of 20 runs\n\n",
            length(example), sum(lengths(example))))
cat("| call | median time | R memory | result | goal |\n|---|--:|--:|---|---|\n")
for (method in methods) {
  m <- measure(function() detect_bursts(example, method, rec_time = rec_time), 20L)
  cat(sprintf("| detect_bursts(, \"%s\") | %s | %.1f MB | %d bursts | < 0.2 s: %s |\n",
              method, seconds(m$time), m$memory, nrow(m$value),
              if (m$time < 0.2) "met" else "NOT met"))
}
bursts <- detect_bursts(example, rec_time = rec_time)
calls <- list(
  "network_bursts(bursts, min_channels = 20)" = function() network_bursts(bursts, min_channels = 20),
  "network_bursts(trains)" = function() network_bursts(example, rec_time = rec_time),
  "burst_overlap(bursts)" = function() burst_overlap(bursts)
)
for (name in names(calls)) {
  m <- measure(calls[[name]], 20L)
  cat(sprintf("| %s | %s | %.1f MB | %s | |\n", name, seconds(m$time), m$memory,
              if (is.matrix(m$value)) paste(dim(m$value), collapse = " x ")
              else sprintf("%d network bursts", nrow(m$value))))
}

# A large array ----
big <- poisson_trains(4096, 3600, 2)
spikes <- sum(lengths(big))
cat(sprintf("\n4096 channels x 3600 s, Poisson at 2 Hz: %d spikes; median of %d runs\n\n",
            spikes, repetitions))
cat("| call | median time | ns per spike | R memory | result | goal |\n|---|--:|--:|--:|---|---|\n")
for (method in methods) {
  m <- measure(function() detect_bursts(big, method, rec_time = c(0, 3600)))
  cat(sprintf("| detect_bursts(, \"%s\") | %s | %.0f | %.0f MB | %d bursts | < 10 s: %s |\n",
              method, seconds(m$time), m$time / spikes * 1e9, m$memory, nrow(m$value),
              if (m$time < 10) "met" else "NOT met"))
  if (method == "max_interval") bursts <- m$value
}
calls <- list(
  "network_bursts(bursts, min_channels = 20)" = function() network_bursts(bursts, min_channels = 20),
  "network_bursts(trains, min_fraction = 0.05)" = function() {
    network_bursts(big, min_fraction = 0.05, rec_time = c(0, 3600))
  }
)
for (name in names(calls)) {
  m <- measure(calls[[name]])
  cat(sprintf("| %s | %s | %.0f | %.0f MB | %d network bursts | |\n", name, seconds(m$time),
              m$time / spikes * 1e9, m$memory, nrow(m$value)))
}

# Growth with the spikes ----
cat("\nGrowth: the same trains cut to a shorter recording, or fewer channels; ns per spike\n\n")
cat("| input | spikes |", paste(methods, collapse = " | "), "|\n|---|--:|--:|--:|--:|\n")
sizes <- list(list(1024, 900), list(1024, 3600), list(4096, 900), list(4096, 3600))
for (size in sizes) {
  trains <- lapply(big[seq_len(size[[1]])], function(t) t[t < size[[2]]])
  n <- sum(lengths(trains))
  per_spike <- vapply(methods, function(method) {
    measure(function() detect_bursts(trains, method, rec_time = c(0, size[[2]])))$time / n * 1e9
  }, numeric(1))
  cat(sprintf("| %d channels x %d s | %d | %s |\n", size[[1]], size[[2]], n,
              paste(sprintf("%.0f", per_spike), collapse = " | ")))
}

# The Poisson surprise method's worst case ----
# A channel that fires steadily at 2% above its mean rate (the rest of the hour silent)
# has one stretch of intervals below its mean interval, on which the surprise of a long
# span stays small. A pair of 10 ms intervals every `every` spikes seeds a search that
# reads the rest of the stretch and ends at the seed's triplet, so the stretch is read
# once per seed.
cat("\nPoisson surprise on one channel whose hour is one stretch of intervals below its mean\n\n")
cat("| seeds | spikes | time | ns per spike |\n|--:|--:|--:|--:|\n")
for (every in c(1000, 100, 20, 5)) {
  base <- 6000
  seeds <- base %/% every
  d <- 0.98 * 3600 / (base + 2 * seeds)
  train <- cumsum(rep(d, base))
  triplets <- train[seq(every, base - 1, by = every)]
  train <- list(a = sort(c(train, triplets + 0.01, triplets + 0.02)))
  m <- measure(function() detect_bursts(train, "poisson_surprise", rec_time = c(0, 3600)))
  cat(sprintf("| %d | %d | %s | %.0f |\n", length(triplets), length(train$a),
              seconds(m$time), m$time / length(train$a) * 1e9))
}
peak <- grep("VmHWM", readLines("/proc/self/status"), value = TRUE)
cat(sprintf("\nPeak resident memory of the whole run: %s\n", trimws(sub("VmHWM:", "", peak))))
