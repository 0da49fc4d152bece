# The all-pairs correlation index and tiling coefficient called from R through .C, to show
# what the host adds to the native figures: the same cell counts, about 2000 spikes per
# cell, dt 0.05. "host only" is the same call with ncells 0: R finds the routine and copies
# the vectors in and out, and the routine computes nothing. Then the functions users call,
# correlation_index() and tiling_matrix(), under the sequential plan: their checks, and
# the pieces they split a large matrix into (bench/parallel-bench.R times other plans).
# Usage: Rscript bench/r-bench.R [LIBRARY [CELLS...]]
# LIBRARY: where the package is installed; "" or none: R's own library paths, which hold
# R's user library, where `make install` puts it.
args <- commandArgs(trailingOnly = TRUE)
cell_counts <- if (length(args) > 1) as.integer(args[-1]) else c(64L, 256L, 1024L)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
suppressPackageStartupMessages({
  library(Brivane)
  library(bench)
})

duration <- 2000
dt <- 0.05

# Poisson trains of one spike per time unit on average, drawn from a fixed seed.
make_cells <- function(ncells) {
  set.seed(20261222)
  lapply(seq_len(ncells), function(k) {
    t <- cumsum(stats::rexp(2 * duration))
    t[t < duration]
  })
}

correlation_call <- function(trains, ncells = length(trains)) {
  n <- lengths(trains)
  spikes <- unlist(trains, use.names = FALSE)
  first <- c(0L, cumsum(n)[-length(n)])
  result <- matrix(0, length(trains), length(trains))
  function() {
    .C("count_overlap_arr", spikes, as.integer(ncells), n, first, integer(length(n)), 1L,
       duration, dt, result, PACKAGE = "Brivane")
  }
}

tiling_call <- function(trains, ncells = length(trains)) {
  n <- lengths(trains)
  spikes <- unlist(trains, use.names = FALSE)
  first <- c(0L, cumsum(n)[-length(n)])
  result <- matrix(0, length(trains), length(trains))
  function() {
    .C("tiling_arr", spikes, as.integer(ncells), n, first, c(0, duration), dt, result,
       PACKAGE = "Brivane")
  }
}

# Each routine with its call maker and the pairs it computes for n cells: the tiling
# coefficient includes the diagonal.
routines <- list(
  count_overlap_arr = list(make = correlation_call, pairs = function(n) n * (n - 1) / 2,
                           user = function(trains) {
                             function() correlation_index(trains, dt, c(0, duration))
                           }),
  tiling_arr = list(make = tiling_call, pairs = function(n) n * (n + 1) / 2,
                    user = function(trains) {
                      function() tiling_matrix(trains, dt, c(0, duration))
                    })
)
user_name <- c(count_overlap_arr = "correlation_index()", tiling_arr = "tiling_matrix()")

time_text <- function(s) {
  units <- c(s = 1, ms = 1e-3, "µs" = 1e-6, ns = 1e-9)
  unit <- units[which(s >= units)[1]]
  if (is.na(unit)) unit <- units[4]
  sprintf("%.2f %s", s / unit, names(unit))
}

cat("\n| R call | input | median time | per pair | R memory per call |\n",
    "|---|---|--:|--:|--:|\n", sep = "")
for (name in names(routines)) {
  routine <- routines[[name]]
  for (ncells in cell_counts) {
    trains <- make_cells(ncells)
    pairs <- routine$pairs(ncells)
    for (host_only in c(FALSE, TRUE)) {
      call <- routine$make(trains, if (host_only) 0L else ncells)
      # Timed without memory profiling, which slows every allocation; memory from one call.
      m <- bench::mark(call(), min_time = 1, min_iterations = 3, max_iterations = 1000,
                       check = FALSE, memory = FALSE, filter_gc = FALSE)
      median <- as.numeric(m$median)
      memory <- bench::mark(call(), iterations = 1, check = FALSE, memory = TRUE,
                            filter_gc = FALSE)$mem_alloc
      cat(sprintf("| %s | cells/%d | %s | %s | %s |\n",
                  if (host_only) paste0(name, ", host only") else name,
                  ncells, time_text(median), if (host_only) "–" else time_text(median / pairs),
                  format(memory)))
    }
  }
}
future::plan(future::sequential)
for (name in names(routines)) {
  for (ncells in cell_counts) {
    trains <- make_cells(ncells)
    call <- routines[[name]]$user(trains)
    m <- bench::mark(call(), min_time = 1, min_iterations = 3, max_iterations = 1000,
                     check = FALSE, memory = FALSE, filter_gc = FALSE)
    median <- as.numeric(m$median)
    memory <- bench::mark(call(), iterations = 1, check = FALSE, memory = TRUE,
                          filter_gc = FALSE)$mem_alloc
    cat(sprintf("| %s, sequential plan | cells/%d | %s | %s | %s |\n", user_name[[name]],
                ncells, time_text(median), time_text(median / routines[[name]]$pairs(ncells)),
                format(memory)))
  }
}
