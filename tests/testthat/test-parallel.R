# All-pairs statistics split into pieces and mapped over the workers of a future plan.
# The recordings here are small, so the tests ask the machinery for pieces far shorter than
# it would choose itself: every split is then taken, and must give what one call gives.

# One call of each all-pairs routine over every cell, as the symmetric matrix with NA on its
# diagonal that the package's functions return.
one_call <- function(trains, dt, rec_time, routine = c("tiling", "index")) {
  routine <- match.arg(routine)
  f <- flatten_trains(trains)
  n <- f$ncells
  m <- matrix(NA_real_, n, n, dimnames = if (!is.null(names(trains))) list(names(trains), names(trains)))
  m[] <- if (routine == "tiling") {
    .C("tiling_arr", f$spikes, n, f$nspikes, f$first_index, as.double(rec_time),
       as.double(dt), result = m, NAOK = TRUE, PACKAGE = "Brivane")$result
  } else {
    .C("count_overlap_arr", f$spikes, n, f$nspikes, f$first_index, integer(n), 1L,
       rec_time[2] - rec_time[1], as.double(dt), result = m, NAOK = TRUE,
       PACKAGE = "Brivane")$result
  }
  m[lower.tri(m)] <- t(m)[lower.tri(m)]
  diag(m) <- NA
  m
}

# The same through the split for `workers`, with pieces of a tenth of the estimated work.
split_call <- function(trains, dt, rec_time, routine = c("tiling", "index"), workers = 1) {
  routine <- match.arg(routine)
  layout <- Brivane:::train_layout(trains, rec_time)
  native <- if (routine == "tiling") Brivane:::tiling_native else Brivane:::index_native
  args <- if (routine == "tiling") list(rec_time = rec_time, dt = dt) else
    list(duration = rec_time[2] - rec_time[1], dt = dt)
  cost <- if (routine == "tiling") Brivane:::tiling_cost else Brivane:::index_cost
  piece <- Brivane:::pairs_cost(layout$n, length(layout$spikes), cost) / 10
  Brivane:::all_pairs(layout, native, args, cost, workers = workers, piece = piece,
                      overhead = piece / 40)
}

# Recordings that stress the split: a count of cells that no plane divides, empty trains,
# a few long trains among short ones, and too few cells for any split.
split_cases <- function() {
  set.seed(301)
  named <- function(x) stats::setNames(x, paste0("c", seq_along(x)))
  list(
    "one cell" = named(list(random_train(3, 20))),
    "two cells" = named(lapply(1:2, function(i) random_train(3, 20))),
    "23 cells" = named(lapply(1:23, function(i) random_train(3, 20))),
    "empty trains" = named(c(lapply(1:9, function(i) random_train(2, 20)), list(numeric()),
                             lapply(1:5, function(i) random_train(2, 20)), list(numeric()))),
    "long and short trains" = named(c(lapply(1:3, function(i) random_train(60, 20)),
                                      lapply(1:30, function(i) random_train(0.5, 20)))),
    "unnamed, 57 cells" = lapply(1:57, function(i) random_train(1, 20))
  )
}

expect_splits_identical <- function(workers, cases = split_cases()) {
  for (label in names(cases)) {
    trains <- cases[[label]]
    for (routine in c("tiling", "index")) {
      expect_identical(split_call(trains, 0.1, c(0, 20), routine, workers = workers),
                       one_call(trains, 0.1, c(0, 20), routine),
                       label = sprintf("%s, %s, %g workers", label, routine, workers))
    }
  }
}

# projective planes and pieces ----

test_that("every two points of a plane lie on exactly one line", {
  for (q in c(1, 2, 3, 5, 7, 11)) {
    lines <- Brivane:::projective_lines(q)
    b <- q * q + q + 1
    expect_identical(dim(lines), c(as.integer(b), as.integer(q + 1)), label = paste("order", q))
    meets <- matrix(0L, b, b)
    for (l in seq_len(b)) meets[lines[l, ], lines[l, ]] <- meets[lines[l, ], lines[l, ]] + 1L
    expect_true(all(meets[upper.tri(meets)] == 1L), label = paste("pairs of order", q))
    expect_true(all(diag(meets) == q + 1), label = paste("lines through a point, order", q))
  }
})

test_that("every pair of cells is taken from exactly one piece, cells in order", {
  set.seed(302)
  cost <- Brivane:::tiling_cost
  for (n in c(3, 7, 10, 41)) {
    counts <- as.integer(stats::rpois(n, sample(c(5, 500), 1)))
    for (q in Brivane:::plane_orders(floor((sqrt(16 * n - 3) - 1) / 2))) {
      taken <- matrix(0L, n, n)
      pieces <- Brivane:::plane_pieces(counts, q, cost)
      for (p in pieces) {
        expect_false(is.unsorted(p$cells, strictly = TRUE))
        m <- length(p$cells)
        keep <- Brivane:::piece_pairs(p$cells, p$line, attr(pieces, "plane"))
        r <- p$cells[(keep - 1L) %% m + 1L]
        s <- p$cells[(keep - 1L) %/% m + 1L]
        taken[cbind(r, s)] <- taken[cbind(r, s)] + 1L
      }
      expect_true(all(taken[upper.tri(taken)] == 1L) && all(taken[lower.tri(taken, TRUE)] == 0L),
                  label = sprintf("%d cells, order %d", n, q))
    }
  }
})

test_that("blocks of equal cells waste what the plane says", {
  # 70 cells in the 7 blocks of the plane of order 2: 7 pieces of 30 cells, against one
  # call over 70. A split of the rows from the columns (order 1) computes a third of the
  # pairs twice over.
  pieces <- Brivane:::plane_pieces(rep(100L, 70), 2L, Brivane:::index_cost)
  expect_identical(lengths(lapply(pieces, `[[`, "cells")), rep(30L, 7))
  split <- list(pieces = Brivane:::plane_pieces(rep(100L, 70), 2L, Brivane:::index_cost))
  expect_equal(Brivane:::split_waste(split, diagonal = FALSE), 7 * 435 / 2415 - 1)
  split <- list(pieces = Brivane:::plane_pieces(rep(100L, 60), 1L, Brivane:::index_cost))
  expect_equal(Brivane:::split_waste(split, diagonal = FALSE), 3 * 780 / 1770 - 1)
})

test_that("the split follows the workers and the size, and pieces stay short", {
  cost <- Brivane:::tiling_cost
  # Pairs that take about 0.4 s and 6 s in all: split even for one worker.
  for (n in c(256, 1024)) {
    counts <- rep(2000L, n)
    total <- Brivane:::pairs_cost(n, sum(counts), cost)
    for (workers in c(1, 2, 8, 15)) {
      label <- sprintf("%d cells, %d workers", n, workers)
      split <- Brivane:::pair_split(counts, cost, workers)
      seconds <- vapply(split$pieces, `[[`, numeric(1), "seconds")
      expect_true(max(seconds) <= Brivane:::budget("pairs_seconds"), label = label)
      expect_identical(sort(unlist(split$futures)), seq_along(split$pieces), label = label)
      if (workers == 1) expect_length(split$futures, 1L)
      # As many futures as workers, unless starting them would take longer than they last.
      if (total / workers >= workers * Brivane:::budget("futures_overhead")) {
        expect_gte(length(split$futures), workers, label = label)
      }
    }
  }
})

test_that("work too small for splitting to pay is one call, and the bound follows the plan", {
  cost <- Brivane:::tiling_cost
  one <- function(n, workers, ...) {
    is.null(Brivane:::pair_split(rep(2000L, n), cost, workers, ...)$futures)
  }
  # One worker splits only what one call may not take; several split once the futures'
  # estimated end comes before the one call's.
  cases <- list(list(200, 1, TRUE), list(256, 1, FALSE), list(60, 15, TRUE),
                list(100, 2, TRUE), list(256, 15, FALSE), list(1024, 2, FALSE))
  for (case in cases) {
    expect_identical(one(case[[1]], case[[2]]), case[[3]],
                     label = sprintf("%d cells, %d workers", case[[1]], case[[2]]))
  }
  expect_false(one(60, 15, overhead = 1e-4))
  expect_true(one(256, 15, overhead = 1, piece = 1))
  expect_true(one(2, 15))
  expect_null(Brivane:::pair_split(rep(10^6, 2), cost, 8)$futures)
  # Where the split is taken, it is estimated to end before the one call.
  counts <- rep(2000L, 256)
  split <- Brivane:::pair_split(counts, cost, 15)
  seconds <- vapply(split$pieces, `[[`, numeric(1), "seconds")
  expect_lt(Brivane:::split_finish(seconds, split$futures, 15, Brivane:::budget("futures_overhead")),
            Brivane:::pairs_cost(256, sum(counts), cost))
})

test_that("pieces start longest first, and the futures shrink towards the end", {
  cost <- Brivane:::tiling_cost
  counts <- c(rep(500L, 300), rep(4000L, 100), rep(2000L, 624))
  for (workers in c(2, 8, 15)) {
    label <- sprintf("%d workers", workers)
    split <- Brivane:::pair_split(counts, cost, workers)
    seconds <- vapply(split$pieces, `[[`, numeric(1), "seconds")
    started <- seconds[unlist(split$futures)]
    expect_false(is.unsorted(rev(started)), label = label)
    load <- vapply(split$futures, function(k) sum(seconds[k]), numeric(1))
    expect_gt(length(load), workers, label = label)
    # The last wave is shorter than the first, so the workers end close together.
    expect_lt(mean(utils::tail(load, workers)), mean(utils::head(load, workers)), label = label)
  }
  # Started one after another, the futures are estimated to end within a piece and the
  # start of a future for every worker of an even share of the work.
  split <- Brivane:::pair_split(rep(2000L, 1024), cost, 8)
  seconds <- vapply(split$pieces, `[[`, numeric(1), "seconds")
  overhead <- Brivane:::budget("futures_overhead")
  expect_lte(Brivane:::split_finish(seconds, split$futures, 8, overhead),
             sum(seconds) / 8 + max(seconds) + 8 * overhead)
})

test_that("futures sent their trains take the coarsest plane that ends about as soon", {
  # A finer plane gives each future pieces that reach more blocks, so more trains to send.
  overhead <- Brivane:::budget("futures_overhead")
  coarser <- logical()
  for (spike in c(2.8e-9, 4e-9, 6e-9)) for (n in c(512, 1024, 4096)) {
    cost <- utils::modifyList(Brivane:::tiling_cost, list(spike = spike))
    counts <- rep(2000L, n)
    here <- Brivane:::pair_split(counts, cost, 15)
    sent <- Brivane:::pair_split(counts, cost, 15, shipped = TRUE)
    label <- sprintf("%d cells, %g s a spike", n, spike)
    coarser <- c(coarser, sent$order < here$order)
    expect_lte(sent$order, here$order, label = label)
    finish <- function(split) {
      seconds <- vapply(split$pieces, `[[`, numeric(1), "seconds")
      Brivane:::split_finish(seconds, split$futures, 15, overhead)
    }
    expect_lte(finish(sent), 1.15 * finish(here), label = label)
    seconds <- vapply(sent$pieces, `[[`, numeric(1), "seconds")
    expect_true(max(seconds) <= Brivane:::budget("pairs_seconds"), label = label)
  }
  expect_true(any(coarser))
})

test_that("the split of a large recording computes few pairs twice", {
  # 1024 and 4096 cells of 2000 spikes for one worker; the waste is the pairs computed
  # beyond those of one call.
  cases <- list(list(1024L, 0.1), list(4096L, 0.04))
  for (case in cases) {
    split <- Brivane:::pair_split(rep(2000L, case[[1]]), Brivane:::tiling_cost, 1)
    expect_lt(Brivane:::split_waste(split, diagonal = TRUE), case[[2]],
              label = sprintf("waste of %d cells", case[[1]]))
  }
})

# the cost model ----

test_that("the routines' cost per spike is measured once, leaving the random numbers alone", {
  for (cost in list(Brivane:::tiling_cost, Brivane:::index_cost)) {
    set.seed(5)
    before <- .Random.seed
    spike <- Brivane:::measured_spike_cost(cost, cells = 8L, spikes = 200L)
    expect_identical(.Random.seed, before, label = cost$native)
    expect_true(is.finite(spike) && spike > 0, label = cost$native)
  }
  # Small work keeps the model's figure without a measure; larger work takes the measure,
  # kept for the session.
  tiny <- Brivane:::calibrated_cost(Brivane:::tiling_cost, rep(10L, 5), 15)
  expect_identical(tiny, Brivane:::tiling_cost)
  large <- Brivane:::calibrated_cost(Brivane:::tiling_cost, rep(2000L, 1024), 15)
  expect_true(is.finite(large$spike) && large$spike > 0)
  expect_identical(Brivane:::calibrated_cost(Brivane:::tiling_cost, rep(2000L, 1024), 1),
                   large)
})

# results under each plan ----

test_that("split results are those of one call under the sequential plan", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (workers in c(1, 3, 8)) expect_splits_identical(workers)
  # A recording is split as its trains are.
  trains <- split_cases()[["23 cells"]]
  rec <- recording(trains, rec_time = c(0, 20))
  for (routine in c("tiling", "index")) {
    expect_identical(split_call(rec, 0.1, c(0, 20), routine, workers = 3),
                     one_call(trains, 0.1, c(0, 20), routine), label = routine)
  }
  # The functions users call give the same, split or not.
  trains <- split_cases()[["empty trains"]]
  expect_identical(as.matrix(tiling_matrix(trains, dt = 0.1, rec_time = c(0, 20))),
                   one_call(trains, 0.1, c(0, 20), "tiling"))
  expect_identical(as.matrix(correlation_index(trains, dt = 0.1, rec_time = c(0, 20))),
                   one_call(trains, 0.1, c(0, 20), "index"))
})

test_that("split results are those of one call on the workers of a multicore plan", {
  skip_on_os("windows")
  old <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_splits_identical(future::nbrOfWorkers())
})

test_that("split results are those of one call on the workers of a multisession plan", {
  old <- future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
  on.exit(future::plan(old), add = TRUE)
  expect_splits_identical(future::nbrOfWorkers(),
                          split_cases()[c("long and short trains", "empty trains")])
})

test_that("split results are those of one call on a cluster of localhost workers", {
  old <- future::plan(future::cluster, workers = rep("localhost", 2),
                      rscript_libs = .libPaths())
  on.exit(future::plan(old), add = TRUE)
  expect_splits_identical(future::nbrOfWorkers(), split_cases()["empty trains"])
})

test_that("the selected cells of a split correlation index keep the whole duration", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  trains <- split_cases()[["23 cells"]]
  full <- one_call(trains, 0.1, c(0, 20), "index")
  chosen <- c(17, 3, 9, 22, 5)
  expect_identical(as.matrix(correlation_index(trains, dt = 0.1, rec_time = c(0, 20),
                                               selected = chosen)),
                   full[chosen, chosen])
})

# progress ----

test_that("progress advances once per piece, and shows nothing unless asked", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  trains <- split_cases()[["23 cells"]]
  layout <- Brivane:::train_layout(trains, c(0, 20))
  piece <- Brivane:::pairs_cost(layout$n, length(layout$spikes), Brivane:::tiling_cost) / 10
  pieces <- length(Brivane:::pair_split(layout$counts, Brivane:::tiling_cost, 3,
                                        piece = piece, overhead = piece / 40)$pieces)
  steps <- NULL
  done <- 0
  record <- function(c) {
    if (c$type == "initiate") steps <<- c$steps
    if (c$type == "update") done <<- done + c$amount
  }
  expect_silent(withCallingHandlers(split_call(trains, 0.1, c(0, 20), workers = 3),
                                    progression = record))
  expect_gt(pieces, 1)
  expect_equal(c(steps, done), c(pieces, pieces))
})

# interrupts ----

# Starts a child R that makes a long all-pairs call under `plan`, interrupts it once the
# call is under way, and returns what the child wrote: how the call ended, whether a split
# call made right after gave what one call gives, and the seconds to the end of the call.
interrupted_child <- function(plan) {
  dir <- tempfile("interrupt-")
  dir.create(dir)
  file <- function(name) file.path(dir, name)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Brivane))",
    sprintf("future::plan(%s)", plan),
    "set.seed(1)",
    "trains <- lapply(1:1500, function(i) sort(stats::runif(2000, 0, 2000)))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(file("pid.tmp"))),
    sprintf("file.rename(%s, %s)", deparse(file("pid.tmp")), deparse(file("pid"))),
    "started <- Sys.time()",
    "outcome <- tryCatch({",
    "  tiling_matrix(trains, dt = 0.05, rec_time = c(0, 2000))",
    "  'finished'",
    "}, interrupt = function(e) paste(class(e), collapse = ' '))",
    "seconds <- as.numeric(difftime(Sys.time(), started, units = 'secs'))",
    "small <- trains[1:40]",
    "split <- Brivane:::all_pairs(Brivane:::train_layout(small, c(0, 2000)),",
    "  Brivane:::tiling_native, list(rec_time = c(0, 2000), dt = 0.05),",
    "  Brivane:::tiling_cost, piece = 0.004, overhead = 1e-4)",
    "usable <- identical(split, as.matrix(tiling_matrix(small, dt = 0.05, rec_time = c(0, 2000))))",
    sprintf("writeLines(c(outcome, usable, seconds), %s)", deparse(file("outcome.tmp"))),
    sprintf("file.rename(%s, %s)", deparse(file("outcome.tmp")), deparse(file("outcome")))
  ), file("child.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file("child.R"))),
          wait = FALSE, stdout = file("stdout"), stderr = file("stderr"))
  appears <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.05)
    file.exists(path)
  }
  if (!appears(file("pid"), 60)) return(paste("no start:", readLines(file("stderr"))))
  pid <- as.integer(readLines(file("pid")))
  on.exit(if (!file.exists(file("outcome"))) tools::pskill(pid, tools::SIGKILL), add = TRUE)
  Sys.sleep(1)  # well inside the call, which takes a minute on one core
  tools::pskill(pid, tools::SIGINT)
  if (!appears(file("outcome"), 60)) return("no outcome within 60 s")
  readLines(file("outcome"))
}

test_that("an interrupt ends a long all-pairs call and leaves the session usable", {
  skip_on_os("windows")
  for (plan in c("future::sequential", "future::multicore, workers = 2")) {
    outcome <- interrupted_child(plan)
    expect_identical(outcome[1:2], c("interrupt condition", "TRUE"), label = plan)
  }
})
