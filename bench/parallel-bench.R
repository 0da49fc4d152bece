# The all-pairs tiling coefficient split into pieces over the workers of a future plan,
# against one native call over every cell: 256 to 4096 cells of about 2000 spikes (one
# spike per second for 2000 s, as bench/r-bench.R), and 4096 cells of one hour at 2 Hz
# (about 7200 spikes). Each split result is checked against the one call's, bit for bit.
# Slow (about two hours with every size, most of it the one-core runs): not part of CI.
#
# Usage: Rscript bench/parallel-bench.R [LIBRARY] [--cells=256,512,1024,2048,4096] [--hour]
#          [--workers=1,2,4,8,all]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it.
# `--hour` adds the one-hour recording; workers 1 is the sequential plan, `all` as many
# multicore workers as parallelly::availableCores() gives.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]]) && !startsWith(args[[1]], "--")) {
  .libPaths(c(normalizePath(args[[1]]), .libPaths()))
}
suppressPackageStartupMessages(library(Brivane))
option <- function(name, default) {
  given <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(given)) strsplit(sub("^[^=]*=", "", given[1]), ",")[[1]] else default
}
cells <- as.integer(option("cells", c(256, 512, 1024, 2048, 4096)))
workers <- option("workers", c("1", "2", "4", "8", "all"))
available <- parallelly::availableCores()
workers <- unique(ifelse(workers == "all", as.character(available), workers))
workers <- as.integer(workers)
dt <- 0.05
ns <- asNamespace("Brivane")

inputs <- lapply(cells, function(n) list(n = n, rate = 1, duration = 2000,
                                          label = sprintf("%d cells x 2000 s at 1 Hz", n)))
if ("--hour" %in% args) {
  inputs <- c(inputs, list(list(n = 4096L, rate = 2, duration = 3600,
                                label = "4096 cells x 1 h at 2 Hz")))
}

# Poisson trains drawn from a fixed seed.
make_trains <- function(n, rate, duration) {
  set.seed(20261222)
  lapply(seq_len(n), function(k) {
    t <- cumsum(stats::rexp(ceiling(rate * duration * 1.2) + 50, rate))
    t[t < duration]
  })
}

seconds_of <- function(expr) {
  gc()
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

say <- function(...) message(format(Sys.time(), "%H:%M:%S "), sprintf(...))

# The pairs computed beyond those of one call, by layout of the tasks, for equal trains:
# a block of rows against a block of columns (every two of b blocks, a task each), and the
# lines of the projective planes. The tiling routine computes the diagonal too.
pairs_with_diagonal <- function(k) k * (k + 1) / 2
cat("\n| cells | layout | blocks | tasks | cells a task | waste |\n|--:|---|--:|--:|--:|--:|\n")
for (n in intersect(c(256L, 1024L, 4096L), c(cells, 4096L))) {
  for (b in c(4L, 8L, 16L)) {
    k <- 2 * n / b
    cat(sprintf("| %d | rows against columns | %d | %d | %.0f | %.1f%% |\n", n, b, b * (b - 1) / 2,
                k, 100 * (b * (b - 1) / 2 * pairs_with_diagonal(k) / pairs_with_diagonal(n) - 1)))
  }
  largest <- floor((sqrt(16 * n - 3) - 1) / 2)
  for (q in intersect(c(1, 2, 3, 5, 7, 11, 13, 23, 47, 61, 89, 127), ns$plane_orders(largest))) {
    k <- vapply(ns$plane_pieces(rep(2000L, n), q, ns$tiling_cost), function(p) length(p$cells),
                numeric(1))
    cat(sprintf("| %d | plane of order %d | %d | %d | %.0f | %.1f%% |\n", n, q, q * q + q + 1,
                length(k), mean(k), 100 * (sum(pairs_with_diagonal(k)) / pairs_with_diagonal(n) - 1)))
  }
}

say("availableCores() = %d; load average %s", available,
    paste(readLines("/proc/loadavg", warn = FALSE), collapse = " "))
rows <- list()
for (input in inputs) {
  trains <- make_trains(input$n, input$rate, input$duration)
  rec_time <- c(0, input$duration)
  layout <- ns$train_layout(trains, rec_time)
  pairs <- input$n * (input$n - 1) / 2
  say("%s: %.0f spikes a train; one native call", input$label, mean(layout$counts))
  one <- NULL
  single <- seconds_of(one <- ns$tiling_native(layout, rec_time, dt))
  one[lower.tri(one)] <- t(one)[lower.tri(one)]
  diag(one) <- NA
  rows[[length(rows) + 1L]] <- list(input = input$label, plan = "one native call",
                                    workers = 1L, seconds = single, pairs = pairs,
                                    speedup = 1, waste = 0, pieces = 1L, futures = 0L,
                                    identical = TRUE)
  say("  one call: %.1f s", single)
  for (w in workers) {
    if (w == 1L) future::plan(future::sequential) else future::plan(future::multicore, workers = w)
    split <- ns$pair_split(layout$counts, ns$tiling_cost, future::nbrOfWorkers())
    m <- NULL
    elapsed <- seconds_of(m <- tiling_matrix(trains, dt = dt, rec_time = rec_time))
    same <- identical(unname(m), one)
    rows[[length(rows) + 1L]] <- list(
      input = input$label, plan = if (w == 1L) "sequential" else "multicore", workers = w,
      seconds = elapsed, pairs = pairs, speedup = single / elapsed,
      waste = ns$split_waste(split, diagonal = TRUE), pieces = length(split$pieces),
      futures = length(split$futures), identical = same)
    say("  %s, %d workers: %.1f s, %.2fx, %d pieces (plane of order %d), %d futures%s",
        if (w == 1L) "sequential" else "multicore", w, elapsed, single / elapsed,
        length(split$pieces), split$order, length(split$futures),
        if (same) "" else ", NOT IDENTICAL")
    future::plan(future::sequential)
  }
  rm(one, m)
}
say("load average %s", paste(readLines("/proc/loadavg", warn = FALSE), collapse = " "))

time_text <- function(s) {
  units <- c(s = 1, ms = 1e-3, "µs" = 1e-6, ns = 1e-9)
  unit <- units[which(s >= units)[1]]
  if (is.na(unit)) unit <- units[4]
  sprintf("%.2f %s", s / unit, names(unit))
}
cat("\n| input | plan | workers | seconds | per pair | speed-up over one call | waste | pieces | futures | identical |\n",
    "|---|---|--:|--:|--:|--:|--:|--:|--:|---|\n", sep = "")
for (r in rows) {
  cat(sprintf("| %s | %s | %d | %.1f | %s | %.2f | %s | %d | %d | %s |\n", r$input, r$plan,
              r$workers, r$seconds, time_text(r$seconds / r$pairs), r$speedup,
              if (r$plan == "one native call") "–" else sprintf("%.1f%%", 100 * r$waste),
              r$pieces, r$futures, if (r$identical) "yes" else "NO"))
}
