# The one map over futures: seeds, progress, errors, dying workers, the stop file, and
# what travels with each future.

future_map <- Brivane:::future_map

# Three draws from the element's stream, with its index.
draws <- function(i) c(i, stats::runif(3))

# seeds ----

test_that("each element's stream is that of future.apply, whatever the chunks and plan", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  chunkings <- list(default = NULL, uneven = list(1:2, 3:7), single = as.list(1:7))
  for (seed in list(7L, TRUE)) {
    set.seed(99)
    want <- future.apply::future_lapply(1:7, draws, future.seed = seed)
    after <- stats::runif(1)
    for (name in names(chunkings)) {
      label <- sprintf("seed %s, %s chunks", format(seed), name)
      set.seed(99)
      expect_identical(future_map(1:7, draws, chunks = chunkings[[name]], seed = seed), want,
                       label = label)
      # The session's generator moves on as it does after future_lapply().
      expect_identical(stats::runif(1), after, label = label)
      expect_identical(RNGkind()[1L], "Mersenne-Twister", label = label)
    }
  }
  # The batch's streams: successive streams from six numbers of the session's, as the
  # batch has always drawn them, for any chunks.
  set.seed(5)
  start <- c(10407L, sample.int(2147483646L, 6L, replace = TRUE))
  streams <- Reduce(function(s, i) parallel::nextRNGStream(s), 1:7, start, accumulate = TRUE)
  want <- future.apply::future_lapply(1:7, draws, future.seed = streams[-1L])
  after <- stats::runif(1)
  for (chunks in list(NULL, list(1:3, 4:7))) {
    set.seed(5)
    expect_identical(future_map(1:7, draws, chunks = chunks, seed = "draw"), want)
    expect_identical(stats::runif(1), after)
  }
  # Without a seed no stream is set: the session's generator is left as it was.
  set.seed(5)
  expected <- stats::runif(1)
  set.seed(5)
  expect_identical(future_map(1:3, function(i) i * 2), list(2, 4, 6))
  expect_identical(stats::runif(1), expected)
})

test_that("the streams are the same on two workers, and the session's options reach them", {
  set.seed(99)
  want <- future.apply::future_lapply(1:7, draws, future.seed = 11L)
  old <- options(brivane.pairs_seconds = 0.125)
  on.exit(options(old), add = TRUE)
  with_workers(2L, {
    expect_identical(future_map(1:7, draws, chunks = list(1:5, 6:7), seed = 11L), want)
    seen <- future_map(1:2, function(i) Brivane:::budget("pairs_seconds"))
    pids <- future_map(1:2, function(i) Sys.getpid(), chunks = list(1L, 2L))
  })
  expect_identical(seen, list(0.125, 0.125))
  expect_false(any(unlist(pids) == Sys.getpid()))
})

# what travels ----

test_that("a package function goes by name and shared data once per future", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # `shared` sees the indices of its future's elements; each element gets what it gave.
  got <- future_map(c(10, 20, 30, 40), function(x, shared, add) x + add + sum(shared),
                    add = 1, chunks = list(c(1L, 3L), c(2L, 4L)), shared = function(k) k)
  expect_identical(got, list(15, 27, 35, 47))
  expect_identical(future_map(list(c(1, 5, 9)), "shift_train", offset = 2, rec_time = c(0, 10)),
                   list(c(1, 3, 7)))
  expect_identical(future_map(list(), draws), list())
})

# errors and dying workers ----

test_that("a future's data is let go once its value is in, not kept to the end of the map", {
  # Each future's shared data holds an environment that counts its own collection. When the
  # data of chunk k is made, that of every chunk before the one just launched must be gone:
  # a map that kept its futures to the end would hold them all, which under workers that
  # are sent their data (multisession) is every future's data at once.
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") {
      old <- future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
    } else {
      old <- future::plan(future::sequential)
    }
    freed <- 0L
    seen <- integer()
    shared <- function(k) {
      gc()
      seen[k[1]] <<- freed
      e <- new.env()
      reg.finalizer(e, function(e) freed <<- freed + 1L)
      list(e = e, k = k)
    }
    values <- Brivane:::future_map(as.list(1:8), function(x, shared) x * 2, chunks = as.list(1:8),
                                   shared = shared)
    future::plan(old)
    expect_identical(unlist(values), (1:8) * 2)
    expect_true(all(seen[3:8] >= (3:8) - 3L), label = paste(plan, ":", paste(seen, collapse = " ")))
  }
})

test_that("a failing element's error ends the map, with or without restarts", {
  fails <- function(i) if (i == 3L) stop("element three cannot be done") else i
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_error(future_map(1:4, fails), "element three cannot be done")
  # An error is not a dead worker: nothing is run again.
  expect_error(future_map(1:4, fails, lost = function(m) stop("not a lost worker")),
               "element three cannot be done")
  with_workers(2L, expect_error(future_map(1:4, fails, chunks = list(1:2, 3:4)),
                                "element three cannot be done"))
})

test_that("a worker that dies costs only the element that killed it, streams kept", {
  main <- Sys.getpid()
  kills <- function(i, random = TRUE) {
    if (i == 5L && Sys.getpid() != main) tools::pskill(Sys.getpid(), tools::SIGKILL)
    if (random) draws(i) else i
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  want <- future_map(1:6, draws, seed = 3L)
  lost <- function(message) list(error = message)
  got <- with_workers(2L, future_map(1:6, kills, chunks = list(1:3, 4:6), seed = 3L,
                                     lost = lost))
  expect_identical(got[-5L], want[-5L])
  expect_type(got[[5L]]$error, "character")
  # Without `lost` the worker's death ends the map.
  expect_error(with_workers(2L, future_map(1:6, kills, random = FALSE,
                                          chunks = list(1:3, 4:6))),
               class = "FutureError")
})

# progress ----

test_that("progress advances one step per element, from the workers too", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  count <- function(code) {
    steps <- NULL
    done <- 0
    messages <- character()
    withCallingHandlers(code, progression = function(p) {
      if (p$type == "initiate") steps <<- p$steps
      if (p$type == "update") {
        done <<- done + p$amount
        messages <<- c(messages, p$message)
      }
    })
    list(steps = steps, done = done, messages = messages)
  }
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_identical(count(future_map(1:5, identity, chunks = list(1:2, 3:5))),
                   list(steps = 5L, done = 5, messages = character()))
  got <- with_workers(2L, count(future_map(1:4, identity, messages = letters[1:4])))
  expect_identical(got[c("steps", "done")], list(steps = 4L, done = 4))
  expect_setequal(got$messages, letters[1:4])
})

# the stop file ----

test_that("once the map has ended early, the other futures stop within an element", {
  marks <- tempfile("marks-")
  dir.create(marks)
  slow <- function(i) {
    if (i == 2L) {
      Sys.sleep(0.3)
      stop("element two failed")
    }
    Sys.sleep(0.3)
    file.create(file.path(marks, i))
    i
  }
  with_workers(2L, {
    expect_error(future_map(1:12, slow, chunks = list(1:2, 3:12)), "element two failed")
    # Both workers free again: the future of elements 3 to 12 has ended.
    future::value(lapply(1:2, function(i) future::future(NULL)))
  })
  # Without the stop file all ten would have run, three seconds' worth.
  expect_lt(length(list.files(marks)), 10L)
  # A future that finds the stop file runs none of its elements.
  stop_file <- tempfile()
  file.create(stop_file)
  ran <- FALSE
  task <- list(elements = 1:3, fun = function(i) ran <<- TRUE, args = list(),
               stop_file = stop_file)
  expect_identical(Brivane:::map_chunk(task), list(NULL, NULL, NULL))
  expect_false(ran)
})

test_that("a worker that cannot load the package says where to install it", {
  future::plan(future::sequential)
  missing_package <- future::future(stop("there is no package called 'Brivane'"))
  expect_error(Brivane:::worker_value(missing_package),
               "could not load Brivane.*R_LIBS_USER.*before the plan starts its workers")
  other <- future::future(stop("something else"))
  expect_error(Brivane:::worker_value(other), "^something else$")
})

# interrupts ----

# Starts a child R whose map of long elements under two multisession workers is
# interrupted, with the interrupt caught (`catch`) or ending the child. Returns the seconds
# until the workers of the map were gone, until the child was gone, and what the child
# wrote: how the map ended and whether the next map gave what an uninterrupted one gives.
interrupted_map <- function(catch) {
  dir <- tempfile("interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  at <- function(name) file.path(dir, name)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(Brivane))",
    "future::plan(future::multisession, workers = 2)",
    sprintf("dir <- %s", deparse(dir)),
    "busy <- function(i, dir) {",
    "  file.create(file.path(dir, paste0('worker-', Sys.getpid())))",
    "  deadline <- Sys.time() + 60",
    "  while (Sys.time() < deadline) NULL",
    "  i",
    "}",
    "square <- function(i) i^2",
    "expected <- Brivane:::future_map(1:6, square)",
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
    if (catch) c(
      "outcome <- tryCatch({",
      "  Brivane:::future_map(1:4, busy, dir = dir)",
      "  'finished'",
      "}, interrupt = function(e) 'interrupted')",
      "again <- Brivane:::future_map(1:6, square)",
      "writeLines(c(outcome, identical(again, expected)), file.path(dir, 'outcome.tmp'))",
      "file.rename(file.path(dir, 'outcome.tmp'), file.path(dir, 'outcome'))"
    ) else "Brivane:::future_map(1:4, busy, dir = dir)"
  ), at("child.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(at("child.R"))),
          wait = FALSE, stdout = FALSE, stderr = at("stderr"))
  alive <- function(pid) isTRUE(tools::pskill(pid, 0L))
  wait_for <- function(done, seconds) {
    deadline <- Sys.time() + seconds
    while (!done() && Sys.time() < deadline) Sys.sleep(0.05)
    done()
  }
  workers <- function() as.integer(sub("^worker-", "", list.files(dir, "^worker-")))
  if (!wait_for(function() length(workers()) == 2L && file.exists(at("pid")), 60)) {
    return(list(error = paste(readLines(at("stderr")), collapse = "\n")))
  }
  child <- as.integer(readLines(at("pid")))
  on.exit(if (alive(child)) tools::pskill(child, tools::SIGKILL), add = TRUE, after = FALSE)
  on.exit(for (pid in workers()) tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  Sys.sleep(0.5)
  sent <- Sys.time()
  tools::pskill(child, tools::SIGINT)
  seconds <- function() as.numeric(difftime(Sys.time(), sent, units = "secs"))
  wait_for(function() !any(vapply(workers(), alive, logical(1))), 30)
  workers_gone <- seconds()
  outcome <- if (catch && wait_for(function() file.exists(at("outcome")), 30)) readLines(at("outcome"))
  wait_for(function() !alive(child), if (catch) 30 else 10)
  list(workers_gone = workers_gone, child_gone = seconds(), outcome = outcome)
}

test_that("after an interrupt the next map is as an uninterrupted one, and no worker computes on", {
  skip_on_os("windows")
  caught <- interrupted_map(catch = TRUE)
  expect_null(caught$error)
  expect_identical(caught$outcome, c("interrupted", "TRUE"))
  # the elements would take a minute: the workers were stopped, not left to finish
  expect_lt(caught$workers_gone, 10)
  ended <- interrupted_map(catch = FALSE)
  expect_null(ended$error)
  expect_lt(ended$workers_gone, 10)
  expect_lt(ended$child_gone, 10)
})
