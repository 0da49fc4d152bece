# Burst quality: how well each burst method finds planted bursts, how often each
# network-burst rule finds network bursts in independent channels, and how well each finds
# planted network events. Prints markdown tables for BENCHMARKS.md.
#
# Usage: Rscript bench/burst-quality.R [LIBRARY]
#   LIBRARY  the library the package is installed in; "" or none: R's own library paths
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages(library(Brivane))

seed <- 20270101
n_channels <- 60
len <- 300

poisson_train <- function(rate, len) sort(stats::runif(stats::rpois(1, rate * len), 0, len))

# A burst of `spikes` spikes from t0, its intervals drawn uniformly from 5 to 15 ms.
volley <- function(t0, spikes) t0 + c(0, cumsum(stats::runif(spikes - 1, 0.005, 0.015)))

# Channels firing on their own: Poisson at `rate`, or bursting (bursts of 4 to 10 spikes
# at 0.2 Hz on a Poisson background of 1 Hz).
independent <- function(kind, rate = NA) {
  trains <- lapply(seq_len(n_channels), function(k) {
    if (kind == "poisson") return(poisson_train(rate, len))
    starts <- poisson_train(0.2, len - 1)
    sort(c(poisson_train(1, len), unlist(lapply(starts, volley, sample(4:10, 1)))))
  })
  stats::setNames(trains, sprintf("c%02d", seq_len(n_channels)))
}

# Poisson channels at `rate` with network events every 5 s on average (at least 1 s
# apart) in which a share `part` of the channels, drawn anew for each event, fire a burst
# of 6 spikes from the event's start.
planted_events <- function(rate, part) {
  events <- cumsum(1 + stats::rexp(len / 5, 1 / 4))
  events <- events[events < len - 1]
  trains <- lapply(seq_len(n_channels), function(k) poisson_train(rate, len))
  ends <- numeric(length(events))
  for (e in seq_along(events)) {
    for (ch in sample(n_channels, round(part * n_channels))) {
      v <- volley(events[e], 6)
      ends[e] <- max(ends[e], v[6])
      trains[[ch]] <- sort(c(trains[[ch]], v))
    }
  }
  list(trains = stats::setNames(trains, sprintf("c%02d", seq_len(n_channels))),
       start = events, end = ends)
}

rules <- list(
  `active, null (default)` = function(x, b) network_bursts(x, rec_time = c(0, len)),
  `active, half of the channels` = function(x, b) {
    network_bursts(x, min_fraction = 0.5, rec_time = c(0, len))
  },
  `bursts, null (default)` = function(x, b) network_bursts(b),
  `bursts, 15 channels` = function(x, b) network_bursts(b, min_channels = 15)
)

run_rules <- function(x) {
  b <- detect_bursts(x, rec_time = c(0, len))
  lapply(rules, function(rule) rule(x, b))
}

cat("## Network bursts in independent channels\n\n")
cat(sprintf("%d channels, %d s, seed %d; bursts by the max-interval defaults.\n\n",
            n_channels, len, seed))
cat("| channels | rule | threshold | network bursts per min | share of time in a core | longest core |\n|---|---|--:|--:|--:|--:|\n")
set.seed(seed)
for (input in c(sprintf("poisson %s Hz", c(0.5, 1, 3, 6, 10)), "bursting")) {
  x <- if (input == "bursting") independent("bursting") else {
    independent("poisson", as.numeric(sub("poisson (.*) Hz", "\\1", input)))
  }
  found <- run_rules(x)
  for (r in names(found)) {
    nb <- found[[r]]
    cat(sprintf("| %s | %s | %d | %.2f | %.2f%% | %s |\n", input, r, attr(nb, "min_channels"),
                nrow(nb) / (len / 60), 100 * sum(nb$end - nb$start) / len,
                if (nrow(nb)) sprintf("%.2f s", max(nb$end - nb$start)) else "-"))
  }
}

cat("\n## Planted network events\n\n")
cat(sprintf("%d Poisson channels, %d s, seed %d, an event every 5 s on average in which a share of the channels fire 6 spikes 5 to 15 ms apart. Found: a core overlapping the event (from its first spike to its last); precision: the share of cores that overlap an event; timing: the median and the largest distance from the event's first (last) spike to the core's start (end), over the events found.\n\n",
            n_channels, len, seed))
cat("| background | taking part | rule | threshold | recall | precision | start: median, max | end: median, max |\n|---|---|---|--:|--:|--:|--:|--:|\n")
set.seed(seed + 1)
for (rate in c(0.5, 1, 3, 6)) {
  for (part in c(0.2, 0.4, 0.6)) {
    p <- planted_events(rate, part)
    found <- run_rules(p$trains)
    for (r in names(found)) {
      nb <- found[[r]]
      hit <- vapply(seq_along(p$start), function(e) {
        k <- which(nb$start <= p$end[e] & nb$end >= p$start[e])
        if (length(k)) k[1L] else NA_integer_
      }, integer(1))
      true_core <- vapply(seq_len(nrow(nb)), function(k) {
        any(nb$start[k] <= p$end & nb$end[k] >= p$start)
      }, logical(1))
      ok <- !is.na(hit)
      ds <- abs(nb$start[hit[ok]] - p$start[ok])
      de <- abs(nb$end[hit[ok]] - p$end[ok])
      ms <- function(d) if (length(d)) sprintf("%.0f, %.0f ms", 1000 * stats::median(d), 1000 * max(d)) else "-"
      cat(sprintf("| %s Hz | %.0f%% | %s | %d | %.2f | %s | %s | %s |\n", rate, 100 * part, r,
                  attr(nb, "min_channels"), mean(ok),
                  if (nrow(nb)) sprintf("%.2f", mean(true_core)) else "-", ms(ds), ms(de)))
    }
  }
}

cat("\n## Burst methods on planted bursts\n\n")
cat(sprintf("%d Poisson channels, %d s, seed %d, each with a burst every 10 s on average (at least 2 s apart) of 4 to 10 spikes 5 to 15 ms apart. Recall: the planted bursts that a detected burst overlaps; precision: the detected bursts that overlap a planted one; both pooled over the channels.\n\n",
            n_channels, len, seed + 2))
cat("| background | method | recall | precision | bursts found |\n|---|---|--:|--:|--:|\n")
set.seed(seed + 2)
methods <- list(
  `max-interval` = list("max_interval", list()),
  `log-ISI, smooth 1` = list("log_isi", list(smooth = 1)),
  `log-ISI, smooth 3 (default)` = list("log_isi", list()),
  `log-ISI, smooth 5` = list("log_isi", list(smooth = 5)),
  `log-ISI, smooth 7` = list("log_isi", list(smooth = 7)),
  `Poisson surprise` = list("poisson_surprise", list())
)
for (rate in c(0.5, 1, 3)) {
  planted <- lapply(seq_len(n_channels), function(k) {
    starts <- cumsum(2 + stats::rexp(len / 10, 1 / 8))
    starts <- starts[starts < len - 1]
    bursts <- lapply(starts, volley, sample(4:10, 1))
    list(train = sort(c(poisson_train(rate, len), unlist(bursts))),
         start = starts, end = vapply(bursts, max, numeric(1)))
  })
  trains <- stats::setNames(lapply(planted, `[[`, "train"), sprintf("c%02d", seq_len(n_channels)))
  for (m in names(methods)) {
    b <- suppressWarnings(detect_bursts(trains, methods[[m]][[1]], params = methods[[m]][[2]],
                                        rec_time = c(0, len)))
    hits <- 0
    true_found <- 0
    for (k in seq_len(n_channels)) {
      mine <- b[b$channel == names(trains)[k], ]
      p <- planted[[k]]
      hits <- hits + sum(vapply(seq_along(p$start), function(e) {
        any(mine$start <= p$end[e] & mine$end >= p$start[e])
      }, logical(1)))
      true_found <- true_found + sum(vapply(seq_len(nrow(mine)), function(j) {
        any(mine$start[j] <= p$end & mine$end[j] >= p$start)
      }, logical(1)))
    }
    total <- sum(lengths(lapply(planted, `[[`, "start")))
    cat(sprintf("| %s Hz | %s | %.3f | %s | %d |\n", rate, m, hits / total,
                if (nrow(b)) sprintf("%.3f", true_found / nrow(b)) else "-", nrow(b)))
  }
}

cat("\n## Nulls on independent trains\n\n")
null_trains <- 20
null_reps <- as.integer(Sys.getenv("BRIVANE_NULL_REPS", "10"))
cat(sprintf("%d independent trains of %d s per run, %d runs (seed %d), every pair tested by pair_significance() with the tiling coefficient, dt = 5 ms, 199 surrogates: the share of pairs with p below 0.05 and 0.01 (no adjustment), and the standard deviation of the z-scores. Poisson: 3 Hz; bursty: bursts of 4 to 10 spikes 5 to 15 ms apart at 0.2 Hz on a background of 1 Hz.\n\n",
            null_trains, len, null_reps, seed + 3))
cat("| trains | null | p < 0.05 | p < 0.01 | sd of z |\n|---|---|--:|--:|--:|\n")
set.seed(seed + 3)
nulls <- list(shift = list(null = "shift"), `jitter, 50 ms` = list(null = "jitter", width = 0.05),
              shuffle = list(null = "shuffle"))
for (kind in c("poisson", "bursting")) {
  runs <- lapply(seq_len(null_reps), function(r) {
    x <- lapply(seq_len(null_trains), function(k) {
      if (kind == "poisson") return(poisson_train(3, len))
      starts <- poisson_train(0.2, len - 1)
      sort(c(poisson_train(1, len), unlist(lapply(starts, volley, sample(4:10, 1)))))
    })
    names(x) <- sprintf("c%02d", seq_len(null_trains))
    lapply(nulls, function(a) {
      suppressWarnings(do.call(pair_significance, c(list(x, dt = 0.005, n_surrogates = 199,
                                                    rec_time = c(0, len), seed = r), a)))
    })
  })
  for (m in names(nulls)) {
    p <- unlist(lapply(runs, function(r) r[[m]]$p))
    z <- unlist(lapply(runs, function(r) r[[m]]$z))
    cat(sprintf("| %s | %s | %.1f%% | %.1f%% | %.2f |\n", kind, m, 100 * mean(p < 0.05),
                100 * mean(p < 0.01), stats::sd(z[is.finite(z)])))
  }
}
