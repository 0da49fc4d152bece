# The one map over futures of the package: the pieces of an all-pairs statistic, the
# surrogates of a test, the recordings of a batch all run through future_map(), which
# decides in one place the random numbers, the progress, what happens when the call ends
# early or a worker dies, how the elements are grouped into futures and what travels to
# the workers. The user's plan says where the futures run; nothing else depends on it.

# Maps `fun` over `x` on the workers of the current future plan: the list of
# fun(x[[i]], ...) in the order of `x`, whatever the plan, the workers and the chunks.
#
# `fun` is a function, or the name of one of the package's functions (looked up on the
# worker, so that no function of the namespace travels); `...` are the arguments every
# element gets. Each future gets its elements, and `fun` and `...` once, as globals named
# here: nothing is scanned for globals. `chunks` lists the elements of each future (by
# default as many futures as workers, of consecutive elements); `shared`, a function of a
# chunk's indices, gives data its elements share, sent once with the future and passed to
# `fun` as its argument `shared`.
#
# With `seed` (see map_seeds()) each element runs from a random-number stream of its own.
# Progress advances by one progressr step per element, with the message `messages[i]` when
# given. When the map ends before all values are in (an interrupt, an error), it makes a
# stop file that the futures look for before each element, so that workers on this
# machine stop within an element instead of computing values nobody will read.
#
# A worker that dies (a crash, a scheduler's kill) ends the map with its FutureError,
# unless `lost` is given: then the elements of the futures that failed so run again, each
# in a future of its own on restarted workers, and an element whose own future fails
# gets `lost(message)` as its value. Only the batch asks for this: the pieces of a matrix
# or the surrogates of a test are of no use with one of them missing. A map that ends
# early under cluster workers stops those it used and restarts the plan's (end_map()).
future_map <- function(x, fun, ..., chunks = NULL, shared = NULL, seed = NULL,
                       messages = NULL, lost = NULL) {
  n <- length(x)
  if (!n) return(list())
  seeds <- map_seeds(n, seed)
  if (is.null(chunks)) chunks <- even_chunks(n, future::nbrOfWorkers())
  stop_file <- tempfile("brivane-stop-")
  done <- FALSE
  on.exit(end_map(stop_file, done))
  progress <- progressr::progressor(steps = n)
  job <- list(run = stand_in("map_chunk"), fun = fun, args = list(...),
              stop_file = stop_file, options = package_options())
  values <- vector("list", n)
  # Elements whose progress a failed future may have reported already report none again.
  reported <- logical(n)
  pending <- chunks
  round <- 0L
  while (length(pending)) {
    if (round > 0L) restart_workers()
    round <- round + 1L
    launched <- list()
    collected <- 0L
    again <- list()
    # The value of the k-th future launched in this round, which is then let go: a future
    # holds what it was sent until it is. Values are taken in the order the futures were
    # launched, so that the conditions they relay come in that order under every plan.
    collect <- function(k) {
      chunk <- pending[[k]]
      value <- if (is.null(lost)) worker_value(launched[[k]]) else
        tryCatch(worker_value(launched[[k]]), FutureError = function(e) e)
      launched[k] <<- list(NULL)
      collected <<- k
      if (!inherits(value, "FutureError")) {
        values[chunk] <<- value
      } else if (length(chunk) > 1L) {
        reported[chunk] <<- TRUE
        again <<- c(again, as.list(chunk))
      } else {
        values[chunk] <<- list(lost(conditionMessage(value)))
      }
    }
    for (chunk in pending) {
      while (collected < length(launched) && settled(launched[[collected + 1L]])) {
        collect(collected + 1L)
      }
      task <- c(job, list(
        elements = x[chunk], seeds = seeds[chunk], messages = messages[chunk],
        shared = if (!is.null(shared)) shared(chunk),
        progress = if (!any(reported[chunk])) progress))
      f <- launch(task, if (is.null(seeds)) FALSE else seeds[[chunk[1L]]],
                  sprintf("brivane-%d", chunk[1L]), catch = !is.null(lost))
      if (is.null(f)) break
      launched[[length(launched) + 1L]] <- f
    }
    if (!length(launched)) {
      chunk <- pending[[1L]]
      if (length(chunk) == 1L) {
        values[chunk] <- list(lost("no worker could be started."))
        pending <- pending[-1L]
      } else {
        pending <- c(as.list(chunk), pending[-1L])
      }
      next
    }
    while (collected < length(launched)) collect(collected + 1L)
    pending <- c(again, pending[-seq_along(launched)])
  }
  done <- TRUE
  values
}

# Ends a map, `done` or not. A map that ended early (an interrupt, an error) makes its stop
# file; under a plan of cluster workers (multisession, cluster) the workers on this
# machine that ran its futures are stopped, as they would go on with their element, and
# the plan's workers are started afresh: an interrupt may have come while a worker's value
# was half read, which leaves the worker out of step with the session.
end_map <- function(stop_file, done) {
  workers <- Sys.glob(paste0(stop_file, "-*"))
  on.exit(unlink(workers))
  if (done) return(invisible())
  file.create(stop_file, showWarnings = FALSE)
  if (!inherits(future::plan("next"), "cluster")) return(invisible())
  pids <- suppressWarnings(as.integer(sub("^.*-", "", workers)))
  for (pid in setdiff(pids[!is.na(pids)], Sys.getpid())) tools::pskill(pid, tools::SIGKILL)
  restart_workers()
}

# Whether a future has its value (or has failed), without waiting for it: resolved() waits
# 10 ms by default for a future of a worker still at work, which the main process would pay
# before every future it starts.
settled <- function(f) {
  tryCatch(future::resolved(f, timeout = 0), error = function(e) TRUE)
}

# The value of a future; a worker that could not load the package says how to fix it.
worker_value <- function(f) {
  tryCatch(future::value(f), error = function(e) {
    if (!grepl("there is no package called .Brivane.", conditionMessage(e))) stop(e)
    stop_input("A worker of the future plan could not load Brivane: there is no package called 'Brivane' where it looks. Install Brivane into a library the workers see (`make install` puts it in R's user library, R_LIBS_USER), or set R_LIBS (or R_LIBS_USER) to the library that holds it, %s, before the plan starts its workers.",
               dirname(find.package("Brivane")))
  })
}

# A future of map_chunk() over `task`, or NULL when `catch` is set and it cannot be
# launched (a worker died under an earlier future). The task is the future's one global, a
# list: future gives a function global that no namespace encloses the environment the
# future is evaluated in, which would lose what the function's own environment holds.
launch <- function(task, seed, label, catch) {
  make <- function() {
    future::future(quote(task$run(task)), substitute = FALSE, globals = list(task = task),
                   packages = "Brivane", seed = seed, label = label)
  }
  if (!catch) return(make())
  tryCatch(make(), FutureError = function(e) NULL)
}

# The values of one future's elements, computed on a worker with the caller's options of
# the package set. Returns early once the caller has given up (`task$stop_file` exists).
map_chunk <- function(task) {
  # Where the caller's temporary folder is this machine's, the worker says who it is.
  file.create(paste0(task$stop_file, "-", Sys.getpid()), showWarnings = FALSE)
  if (length(task$options)) {
    old <- options(task$options)
    on.exit(options(old))
  }
  fun <- task$fun
  if (is.character(fun)) fun <- get(fun, mode = "function")
  args <- task$args
  if (!is.null(task$shared)) args$shared <- task$shared
  progress <- task$progress
  values <- vector("list", length(task$elements))
  for (j in seq_along(task$elements)) {
    if (file.exists(task$stop_file)) return(values)
    if (!is.null(task$seeds)) assign(".Random.seed", task$seeds[[j]], envir = globalenv())
    values[j] <- list(do.call(fun, c(list(task$elements[[j]]), args)))
    if (is.function(progress)) {
      if (is.null(task$messages)) progress() else progress(task$messages[[j]])
    }
  }
  values
}

# `n` elements cut into `workers` runs of consecutive elements (fewer for fewer elements).
even_chunks <- function(n, workers) {
  parallel::splitIndices(n, max(1L, min(n, as.integer(workers))))
}

# Starts the current plan's workers afresh: a dead worker stays in its cluster otherwise.
restart_workers <- function() {
  current <- future::plan("list")
  future::plan(future::sequential)
  future::plan(current)
  invisible()
}

# A function that calls the package's function `name` wherever it runs. Handed to a future
# as it is, a function of the package's namespace made each future slower (the batch of
# bench/analysis-bench.R took 2.3 s instead of 1.0 s on 15 workers); this one, whose
# environment holds nothing but the name, costs nothing measurable.
stand_in <- function(name) {
  f <- function(...) get(name, envir = asNamespace("Brivane"), inherits = FALSE)(...)
  environment(f) <- list2env(list(name = name), parent = baseenv())
  f
}

# The random-number streams of `n` elements, one each, or NULL for `seed = NULL`. The
# streams are those the maps of future.apply gave before this one, and the numbers they
# drew from the session's generator are drawn too, so that the session's random numbers
# after a map stay what they were. For a whole number, the substreams of successive
# L'Ecuyer-CMRG streams from set.seed(seed); for TRUE, the same from the session's
# generator; two numbers drawn. For the batch (`seed = "draw"`), successive streams from
# six numbers drawn from the session's generator; one more number drawn.
map_seeds <- function(n, seed) {
  if (is.null(seed)) return(NULL)
  seeds <- vector("list", n)
  if (identical(seed, "draw")) {
    start <- c(10407L, sample.int(2147483646L, 6L, replace = TRUE))
    sample.int(1L, 1L)
    for (i in seq_len(n)) {
      start <- parallel::nextRNGStream(start)
      seeds[[i]] <- start
    }
    return(seeds)
  }
  start <- if (isTRUE(seed)) session_stream() else seed_stream(seed)
  sample.int(1L, 2L, replace = TRUE)
  for (i in seq_len(n)) {
    seeds[[i]] <- parallel::nextRNGSubStream(start)
    start <- parallel::nextRNGStream(start)
  }
  seeds
}

# The L'Ecuyer-CMRG state set.seed(seed) gives, the session's generator left as it was.
seed_stream <- function(seed) {
  keep <- keep_generator()
  on.exit(keep$restore())
  set.seed(seed)
  get(".Random.seed", envir = globalenv())
}

# The session's generator state when it is L'Ecuyer-CMRG, else the state of that generator
# seeded from the session's, which is left as it was.
session_stream <- function() {
  state <- globalenv()$.Random.seed
  if (is.numeric(state) && length(state) == 7L && state[1L] %% 10000L == 407L) return(state)
  keep <- keep_generator()
  on.exit(keep$restore())
  get(".Random.seed", envir = globalenv())
}

# Switches the session to L'Ecuyer-CMRG; restore() puts back its generator and state.
keep_generator <- function() {
  state <- globalenv()$.Random.seed
  kind <- RNGkind("L'Ecuyer-CMRG")[1L]
  list(restore = function() {
    if (is.null(state)) {
      RNGkind(kind)
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", state, envir = globalenv())
    }
  })
}
