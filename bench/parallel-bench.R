# The all-pairs tiling coefficient split into pieces over the workers of a future plan,
# against one native call over every cell: cells of about 2000 spikes (one spike per second
# for 2000 s, Poisson, as bench/r-bench.R) and, with `--hour`, 4096 cells of one hour at
# 2 Hz (about 7200 spikes). dt is 5 ms throughout. Each input is timed `--repeats` times,
# the one call and every plan taking turns in each round, so that a busy spell of the shared
# machine spoils one round rather than one plan; the table gives the median of the rounds,
# and each split result is checked against the one call's, bit for bit, in every round.
# Workers are started (and, under multisession, have loaded the package) before the
# timing. Not part of CI: a round at 4096 cells takes minutes.
#
# Usage: Rscript bench/parallel-bench.R [LIBRARY] [--cells=256,1024|none] [--hour]
#          [--plans=sequential,multicore:15,multisession:15] [--repeats=3]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it. A plan is `sequential`, `multicore:W` or
# `multisession:W`; W = `all` is parallelly::availableCores().
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]]) && !startsWith(args[[1]], "--")) {
  .libPaths(c(normalizePath(args[[1]]), .libPaths()))
}
suppressPackageStartupMessages(library(Brivane))
option <- function(name, default) {
  given <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(given)) strsplit(sub("^[^=]*=", "", given[1]), ",")[[1]] else default
}
available <- parallelly::availableCores()
cells <- suppressWarnings(as.integer(option("cells", c(256, 1024))))
cells <- cells[!is.na(cells)]  # --cells=none: only the one-hour recording
plans <- option("plans", c("sequential", "multicore:all", "multisession:all"))
plans <- sub(":all$", paste0(":", available), plans)
repeats <- as.integer(option("repeats", 3))
dt <- 0.005
ns <- asNamespace("Brivane")

inputs <- lapply(cells, function(n) list(n = n, rate = 1, duration = 2000))
if ("--hour" %in% args) inputs <- c(inputs, list(list(n = 4096L, rate = 2, duration = 3600)))

# Poisson trains drawn from a fixed seed.
make_trains <- function(n, rate, duration) {
  set.seed(20261222)
  lapply(seq_len(n), function(k) {
    t <- cumsum(stats::rexp(ceiling(rate * duration * 1.2) + 50, rate))
    t[t < duration]
  })
}

load_average <- function() strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1]

# Sets the plan `p` ("sequential", "multicore:W", "multisession:W") with its workers ready.
use_plan <- function(p) {
  kind <- sub(":.*$", "", p)
  w <- as.integer(sub("^[^:]*:?", "", p))
  if (kind == "sequential") {
    future::plan(future::sequential)
  } else if (kind == "multicore") {
    future::plan(future::multicore, workers = w)
  } else {
    future::plan(future::multisession, workers = w, rscript_libs = .libPaths())
    ns$future_map(as.list(seq_len(w)), "identity")
  }
}

# Elapsed seconds of `expr`, after a collection, so that no earlier garbage is paid for.
seconds_of <- function(expr) {
  gc()
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

say <- function(...) message(format(Sys.time(), "%H:%M:%S "), sprintf(...))

cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
started <- format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")
say("%s; %d cores available; load average %s", sub("^.*: ", "", cpu), available, load_average())
rows <- list()
for (input in inputs) {
  trains <- make_trains(input$n, input$rate, input$duration)
  rec_time <- c(0, input$duration)
  layout <- ns$train_layout(trains, rec_time)
  label <- sprintf("%d x %.0f", input$n, mean(layout$counts))
  times <- list()
  loads <- character()
  splits <- list()
  same <- list()
  for (round in seq_len(repeats)) {
    future::plan(future::sequential)
    one <- NULL
    loads <- c(loads, load_average())
    times[["one native call"]] <- c(times[["one native call"]], seconds_of(
      one <- ns$tiling_native(layout, rec_time, dt)))
    one <- ns$mirror_upper(one)
    diag(one) <- NA
    for (p in plans) {
      use_plan(p)
      m <- NULL
      times[[p]] <- c(times[[p]], seconds_of(m <- tiling_matrix(trains, dt = dt,
                                                                 rec_time = rec_time)))
      same[[p]] <- c(same[[p]], identical(unname(as.matrix(m)), one))
      splits[[p]] <- ns$pair_split(layout$counts, ns$calibrated_cost(
        ns$tiling_cost, layout$counts, future::nbrOfWorkers()), future::nbrOfWorkers(),
        shipped = !inherits(future::plan("next"), c("sequential", "multicore")))
      rm(m)
    }
    future::plan(future::sequential)
    say("%s, round %d: %s", label, round, paste(sprintf("%s %.2f s", names(times),
        vapply(times, function(x) x[round], 0)), collapse = ", "))
    rm(one)
  }
  single <- stats::median(times[["one native call"]])
  for (p in names(times)) {
    split <- splits[[p]]
    rows[[length(rows) + 1L]] <- list(
      input = label, dt = dt, plan = sub(":.*$", "", p),
      workers = if (grepl(":", p)) as.integer(sub("^.*:", "", p)) else 1L,
      seconds = stats::median(times[[p]]), all = times[[p]], ratio = single / stats::median(times[[p]]),
      order = if (is.null(split) || is.null(split$futures)) "–" else as.character(split$order),
      pieces = if (is.null(split) || is.null(split$futures)) 1L else length(split$pieces),
      futures = if (is.null(split)) 0L else length(split$futures),
      identical = if (is.null(same[[p]])) "–" else if (all(same[[p]])) "yes" else "NO",
      load = paste(loads, collapse = ", "))
  }
}
ended <- load_average()

cat(sprintf("\nAll pairs, tiling_matrix(), dt = %g s: %s, %d cores available, %s, load average %s at the start of each round, %s at the end; median of %d alternated rounds\n\n",
            dt, sub("^.*: ", "", cpu), available, started, "as in the last column", ended, repeats))
cat("| cells x spikes a train | plan | workers | median | rounds | one call / this | plane order | pieces | futures | identical | load average |\n",
    "|---|---|--:|--:|---|--:|--:|--:|--:|---|---|\n", sep = "")
for (r in rows) {
  cat(sprintf("| %s | %s | %d | %.2f s | %s | %.2f | %s | %d | %d | %s | %s |\n", r$input,
              r$plan, r$workers, r$seconds, paste(sprintf("%.2f", r$all), collapse = " "),
              r$ratio, r$order, r$pieces, r$futures, r$identical, r$load))
}
