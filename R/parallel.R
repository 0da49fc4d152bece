# All-pairs statistics shared out over the workers of the user's future plan.
#
# An all-pairs routine computes every pair among the trains it is given, so a call over a
# part of the cells also computes pairs that another call computes too. The cells are cut
# into b consecutive blocks, and each call (a piece) takes the blocks of one line of a finite
# projective plane of order q: b = q^2 + q + 1 blocks, q + 1 blocks a piece, and every two
# blocks together in exactly one piece. Each pair is taken from exactly one piece: a pair of
# two blocks from the piece they meet in, a pair within one block from the first piece that
# holds the block. The pieces compute about (q + 1)^2 / (q^2 + q + 1) times the pairs of one
# call over all cells: 1.29 for q = 2, 1.08 for q = 11, 1.03 for q = 31.
#
# Pieces are sized so that no native call runs long, since R sees an interrupt only when the
# call has returned; the pieces are grouped into futures, longest first and shorter towards
# the end, which is all that depends on the plan (the budgets `pairs_*` and `futures_*` of
# R/options.R). Work too small for splitting to pay is one native call. A pair's value
# comes from the same routine on the same two trains in the same order whichever piece
# computes it, so the result is the same double, bit for bit, as that of one call over all
# cells, under any plan and with any number of workers.

# The estimated seconds of all-pairs calls over `k` trains of `spikes` spikes in all (both
# may be vectors). `cost` gives the routine's seconds per spike read and per pair; a
# routine that computes the diagonal (`cost$diagonal`) reads each train once more.
pairs_cost <- function(k, spikes, cost) {
  if (cost$diagonal) {
    cost$spike * spikes * (k + 1) + cost$pair * k * (k + 1) / 2
  } else {
    cost$spike * spikes * pmax(k - 1, 0) + cost$pair * k * pmax(k - 1, 0) / 2
  }
}

# The lines of the projective plane of order q, q 1 or a prime: a matrix with one row of
# q + 1 points per line, q^2 + q + 1 lines and points, points numbered from 1. Points and
# lines are the one-dimensional subspaces of GF(q)^3, each written as the vector whose
# first nonzero coordinate is 1; a point lies on a line when their dot product is 0
# modulo q.
projective_lines <- function(q) {
  key <- as.character(q)
  if (is.null(planes[[key]])) planes[[key]] <- plane_lines(q)
  planes[[key]]
}

# The planes made so far in this session, by order.
planes <- new.env(parent = emptyenv())

plane_lines <- function(q) {
  if (q == 1) return(matrix(c(1L, 2L, 2L, 3L, 1L, 3L), 3L, 2L, byrow = TRUE))
  vectors <- plane_vectors(q)
  n <- nrow(vectors)
  # Two points that span each line: the null space of l = (1, a, b) is spanned by
  # (-a, 1, 0) and (-b, 0, 1), that of (0, 1, b) by (1, 0, 0) and (0, -b, 1), that of
  # (0, 0, 1) by (1, 0, 0) and (0, 1, 0).
  u <- matrix(0L, n, 3L)
  v <- matrix(0L, n, 3L)
  first <- vectors[, 1L] == 1L
  second <- !first & vectors[, 2L] == 1L
  last <- !first & !second
  u[first, ] <- cbind((q - vectors[first, 2L]) %% q, 1L, 0L)
  v[first, ] <- cbind((q - vectors[first, 3L]) %% q, 0L, 1L)
  u[second, ] <- rep(c(1L, 0L, 0L), each = sum(second))
  v[second, ] <- cbind(0L, (q - vectors[second, 3L]) %% q, 1L)
  u[last, ] <- c(1L, 0L, 0L)
  v[last, ] <- c(0L, 1L, 0L)
  # The line's points: u, and v + t u for t = 0, ..., q - 1.
  inverse <- modular_inverses(q)
  points <- matrix(0L, n, q + 1L)
  points[, 1L] <- point_number(u, q, inverse)
  for (t in 0:(q - 1L)) points[, t + 2L] <- point_number((v + t * u) %% q, q, inverse)
  points
}

# The normalised vectors of GF(q)^3 in the order of their numbers: (1, a, b) is number
# 1 + a q + b, (0, 1, b) is q^2 + 1 + b, and (0, 0, 1) is q^2 + q + 1.
plane_vectors <- function(q) {
  s <- 0:(q - 1L)
  rbind(cbind(1L, rep(s, each = q), rep(s, times = q)), cbind(0L, 1L, s), c(0L, 0L, 1L))
}

# The number of the point of each row of `x` (nonzero vectors modulo q).
point_number <- function(x, q, inverse) {
  lead <- x[, 1L]
  lead[lead == 0L] <- x[lead == 0L, 2L]
  lead[lead == 0L] <- x[lead == 0L, 3L]
  x <- (x * inverse[lead]) %% q
  number <- 1L + x[, 2L] * q + x[, 3L]
  second <- x[, 1L] == 0L
  number[second] <- q * q + 1L + x[second, 3L]
  number[second & x[, 2L] == 0L] <- q * q + q + 1L
  number
}

# inverse[k] is the inverse of k modulo the prime q, k = 1, ..., q - 1.
modular_inverses <- function(q) {
  k <- seq_len(q - 1L)
  vapply(k, function(a) k[(a * k) %% q == 1L], integer(1))
}

# The orders of the planes that can split the pairs, from the coarsest up: 1 (three
# pieces of two blocks each) and the primes up to `largest`.
plane_orders <- function(largest) {
  q <- seq_len(max(1L, largest))
  prime <- vapply(q, function(p) p > 1L && all(p %% seq_len(floor(sqrt(p)))[-1L] != 0L),
                  logical(1))
  c(1L, q[prime])
}

# Cuts n cells into runs of consecutive cells, one for each of `nblocks` blocks, of about
# equal work: each cell weighs its spikes plus a mean cell's (a pair costs per spike and
# per pair). With more blocks than cells some blocks are left empty. The runs are dealt to
# the blocks in an order that scatters the empty ones, and those holding one cell more,
# over the points of the plane, so that no line gathers them (points numbered in sequence
# lie on common lines). Returns each block's first cell and number of cells.
cell_blocks <- function(counts, nblocks) {
  n <- length(counts)
  weight <- as.double(counts) + max(mean(counts), 1)
  before <- cumsum(weight) - weight / 2
  run <- pmin(nblocks, as.integer(floor(before / (sum(weight) / nblocks))) + 1L)
  sizes <- tabulate(run, nblocks)
  firsts <- cumsum(sizes) - sizes + 1L
  # A quadratic sequence modulo 1 has no linear structure for the lines to follow.
  k <- seq_len(nblocks)
  scatter <- order((k * k * 0.6180339887498949 + k * 0.4142135623730951) %% 1)
  list(first = firsts[order(scatter)], size = sizes[order(scatter)])
}

# The pieces of an all-pairs statistic over cells of `counts` spikes, split by the plane of
# order q (q = 0: one piece of every cell): each piece's cells, in ascending order, its
# estimated seconds and its line of the plane. Pieces of fewer than two cells are left out:
# they hold no pair. The plane's `block` of each cell and `owner`, the first line through
# each block, which say which of a piece's pairs it gives (piece_pairs()), are the
# attribute "plane" (NULL for q = 0).
plane_pieces <- function(counts, q, cost) {
  n <- length(counts)
  if (q == 0L) {
    return(list(list(cells = seq_len(n), seconds = pairs_cost(n, sum(as.double(counts)), cost),
                     line = 0L)))
  }
  lines <- projective_lines(q)
  nlines <- nrow(lines)
  blocks <- cell_blocks(counts, nlines)
  # Every (line, cell) of the plane, in order of line and cell.
  point <- as.vector(t(lines))
  line <- rep(seq_len(nlines), each = ncol(lines))
  size <- blocks$size[point]
  cell <- rep(blocks$first[point], size) + sequence(size) - 1L
  line <- rep(line, size)
  o <- order(line, cell)
  cell <- cell[o]
  line <- line[o]
  k <- tabulate(line, nlines)
  ends <- cumsum(k)
  spikes <- numeric(nlines)
  spikes[k > 0L] <- rowsum(as.double(counts[cell]), line, reorder = TRUE)[, 1L]
  seconds <- pairs_cost(k, spikes, cost)
  used <- which(k >= 2L)
  pieces <- lapply(used, function(l) {
    list(cells = cell[(ends[l] - k[l] + 1L):ends[l]], seconds = seconds[l], line = l)
  })
  # The pairs within a block are taken from the first line through it.
  owner <- integer(nlines)
  owner[rev(point)] <- rev(rep(seq_len(nlines), each = ncol(lines)))
  block <- integer(n)
  block[rep(blocks$first[point], size) + sequence(size) - 1L] <- rep(point, size)
  structure(pieces, plane = list(block = block, owner = owner))
}

# The positions in a piece's own pair matrix (of its m cells) of the pairs taken from it:
# those above the diagonal whose cells lie in two blocks, and those within one block when
# the piece is that block's owner. `plane` is plane_pieces()'s; NULL takes every pair.
piece_pairs <- function(cells, line, plane) {
  m <- length(cells)
  upper <- which(upper.tri(matrix(FALSE, m, m)))
  if (is.null(plane)) return(upper)
  b <- plane$block[cells]
  r <- b[(upper - 1L) %% m + 1L]
  s <- b[(upper - 1L) %/% m + 1L]
  upper[r != s | plane$owner[r] == line]
}

# How to split an all-pairs statistic over cells of `counts` spikes for `workers` workers:
# the order of the plane, the pieces, and the futures they are grouped into (a list of
# vectors of pieces, in the order they are to start), or NULL futures for one call made
# here, where splitting cannot pay: under one worker when the whole takes no longer than
# a piece may (`piece`), under several when the split would not end sooner than the one
# call (see split_finish()). Of the planes whose pieces are short enough, the one whose
# split is estimated to end first is taken; where none is fine enough (a few cells with
# very long trains, whose single pairs take long), the one whose pieces are shortest; with
# `shipped` (futures are sent their trains), the coarsest that fits where its split ends
# about as soon. The planes are compared by estimate alone: only the one taken is built.
pair_split <- function(counts, cost, workers, piece = budget("pairs_seconds"),
                       overhead = budget("futures_overhead"), shipped = FALSE) {
  n <- length(counts)
  total <- pairs_cost(n, sum(as.double(counts)), cost)
  one <- list(order = 0L, pieces = plane_pieces(counts, 0L, cost), futures = NULL)
  if (n < 3L || (workers <= 1 && total <= piece)) return(one)
  piece_overhead <- budget("pairs_overhead")
  # Up to four blocks a cell: with more blocks than cells, some are empty and the pieces
  # smaller still.
  largest <- floor((sqrt(16 * n - 3) - 1) / 2)
  mean_spikes <- mean(counts)
  best <- NULL
  coarse <- NULL
  for (q in plane_orders(largest)) {
    b <- q * q + q + 1
    k <- (q + 1) * n / b  # the cells of a piece, on average
    seconds <- pairs_cost(k, k * mean_spikes, cost) + piece_overhead
    longest <- pairs_cost((q + 1) * ceiling(n / b), (q + 1) * ceiling(n / b) * mean_spikes, cost)
    pieces <- rep(seconds, min(b, ceiling(n * (n - 1) / 2)))
    finish <- if (workers <= 1) sum(pieces) else
      split_finish(pieces, future_chunks(pieces, workers, overhead), workers, overhead)
    this <- list(order = q, fits = longest <= piece, longest = longest, finish = finish)
    better <- is.null(best) || (this$fits && (!best$fits || this$finish < best$finish)) ||
      (!this$fits && !best$fits && this$longest < best$longest)
    if (better) best <- this
    if (is.null(coarse) && this$fits) coarse <- this
  }
  # Where each future is sent the trains of its pieces, a finer plane sends more of them
  # (a future's pieces reach more blocks): the coarsest plane that fits is taken unless
  # its split is estimated to end more than a tenth later.
  if (shipped && !is.null(coarse) && coarse$finish <= 1.1 * best$finish) best <- coarse
  if (workers > 1 && total <= piece && best$finish >= total) return(one)
  pieces <- plane_pieces(counts, best$order, cost)
  seconds <- vapply(pieces, `[[`, numeric(1), "seconds") + piece_overhead
  futures <- if (workers <= 1) list(seq_along(pieces)) else
    future_chunks(seconds, workers, overhead)
  list(order = best$order, pieces = pieces, plane = attr(pieces, "plane"), futures = futures)
}

# Groups pieces of these estimated seconds into futures for `workers` workers: the pieces
# longest first, each future taking pieces until it holds half the remaining work's share
# of a worker, so that futures shrink towards the end and the last ones to start end soon
# after the others. No future is shorter (one piece excepted) than the main process takes
# to start a future for every worker, which keeps every worker fed, nor than the square
# root of the work times `overhead`, the best size when starting futures is what limits the
# time. Returns the futures' pieces, in the order they are to start.
future_chunks <- function(seconds, workers, overhead) {
  o <- order(seconds, decreasing = TRUE)
  remaining <- sum(seconds)
  least <- min(workers * overhead, sqrt(remaining * overhead))
  futures <- list()
  first <- 1L
  cumulative <- cumsum(seconds[o])
  done <- 0
  while (first <= length(o)) {
    target <- max((remaining - done) / (2 * workers), least)
    last <- max(first, findInterval(done + target, cumulative, left.open = TRUE) + 1L)
    last <- min(last, length(o))
    futures[[length(futures) + 1L]] <- o[first:last]
    done <- cumulative[last]
    first <- last + 1L
  }
  futures
}

# The estimated seconds to the end of a split: the main process starts the futures one
# after another, `overhead` seconds each, each as soon as a worker is free.
split_finish <- function(seconds, futures, workers, overhead) {
  free <- numeric(min(workers, length(futures)))
  main <- 0
  for (f in futures) {
    w <- which.min(free)
    start <- max(main, free[w]) + overhead
    main <- start
    free[w] <- start + sum(seconds[f])
  }
  max(free)
}

# The redundant work of a split: the pairs its pieces compute over the pairs one call over
# all cells computes, less 1, counting the diagonal when the routine computes it.
split_waste <- function(split, diagonal) {
  pairs <- function(k) if (diagonal) k * (k + 1) / 2 else k * (k - 1) / 2
  k <- vapply(split$pieces, function(p) length(p$cells), numeric(1))
  n <- max(vapply(split$pieces, function(p) max(p$cells), numeric(1)))
  sum(pairs(k)) / pairs(n) - 1
}

# The pair matrix of an all-pairs statistic: `native(layout, ...)`, a function or the name
# of one of the package's, makes the routine's call over a layout and returns its pair
# matrix, of which the elements above the diagonal are kept. `cost` is the routine's cost
# model (see calibrated_cost()). The pieces are mapped over the workers of the current
# future plan (`workers`, by default as many as it has); a future carries its pieces'
# cells, and the trains only where its worker does not run in this session's memory (see
# trains_source()). Each value is placed in both triangles of the result, which has NA on
# its diagonal.
all_pairs <- function(layout, native, args, cost, workers = NULL, ...) {
  result <- pair_matrix(layout)
  n <- layout$n
  if (n < 2L) return(result)
  if (is.null(workers)) workers <- future::nbrOfWorkers()
  shipped <- !inherits(future::plan("next"), c("sequential", "multicore"))
  split <- pair_split(layout$counts, calibrated_cost(cost, layout$counts, workers), workers,
                      shipped = shipped, ...)
  if (is.null(split$futures)) {
    m <- do.call(native, c(list(layout), args))
    upper <- upper.tri(m)
    result[upper] <- m[upper]
    return(mirror_upper(result))
  }

  pieces <- lapply(split$pieces, `[`, c("cells", "line"))
  source <- trains_source(layout, pieces, shipped)
  on.exit(source$drop())
  values <- future_map(pieces, "pair_piece", native = native, args = args,
                       plane = split$plane, n = n, chunks = split$futures,
                       shared = source$shared)
  at <- unlist(lapply(values, `[[`, "at"), use.names = FALSE)
  value <- unlist(lapply(values, `[[`, "value"), use.names = FALSE)
  rm(values)
  result[at] <- value
  at <- at - 1L
  result[at %/% n + (at %% n) * n + 1L] <- value
  result
}

# The values a piece contributes, computed on a worker, and their positions in the n by n
# result above its diagonal: its routine's pair matrix at the pairs taken from it.
pair_piece <- function(piece, shared, native, args, plane, n) {
  cells <- piece$cells
  m <- do.call(native, c(list(piece_layout(cells, shared)), args))
  keep <- piece_pairs(cells, piece$line, plane)
  k <- length(cells)
  list(at = cells[(keep - 1L) %% k + 1L] + (cells[(keep - 1L) %/% k + 1L] - 1L) * n,
       value = m[keep])
}

# Where the workers of the current plan find the trains of their pieces, so that the main
# process hands out cells rather than trains: `shared(k)` is what the future of `pieces[k]`
# carries, and `drop()` ends it. Unless `shipped`, the futures run in this process (the
# sequential plan) or in forks of it (multicore) and find the layout in this memory, held
# under a token; else each brings the trains of its pieces' cells, each once.
trains_source <- function(layout, pieces, shipped) {
  if (!shipped) {
    token <- sprintf("layout-%d-%d", Sys.getpid(), length(ls(held_layouts)) + 1L)
    while (exists(token, envir = held_layouts, inherits = FALSE)) token <- paste0(token, "+")
    assign(token, layout, envir = held_layouts)
    return(list(shared = function(k) list(token = token),
                drop = function() rm(list = token, envir = held_layouts)))
  }
  list(shared = function(k) {
    cells <- sort(unique(unlist(lapply(pieces[k], `[[`, "cells"))))
    list(cells = cells, trains = layout$trains[cells])
  }, drop = function() invisible())
}

# The layouts held for the futures that run in this session's memory, by token.
held_layouts <- new.env(parent = emptyenv())

# The layout of a piece's cells (spike vector, counts, first positions), from wherever its
# future's `shared` says the trains are.
piece_layout <- function(cells, shared) {
  if (!is.null(shared$token)) {
    layout <- get0(shared$token, envir = held_layouts, inherits = FALSE)
    if (is.null(layout)) {
      stop("The trains of an all-pairs piece are not in this worker's memory.", call. = FALSE)
    }
    return(new_layout(layout$trains[cells]))
  }
  new_layout(shared$trains[match(cells, shared$cells)])
}

# The cost model `cost` with its seconds per spike read measured on this machine, once per
# session, where the split depends on it: when the model's own figure puts the work of all
# pairs of these counts above what a future costs (several workers), or above half a
# piece (one worker). `cost$native` is timed on `cost$args` (see measured_spike_cost());
# the model's own figure stays where the measure is not a positive finite number.
calibrated_cost <- function(cost, counts, workers) {
  total <- pairs_cost(length(counts), sum(as.double(counts)), cost)
  wanted <- if (workers <= 1) budget("pairs_seconds") / 2 else budget("futures_overhead")
  if (total <= wanted || is.null(cost$native)) return(cost)
  if (is.null(calibrations[[cost$native]])) {
    calibrations[[cost$native]] <- measured_spike_cost(cost)
  }
  spike <- calibrations[[cost$native]]
  if (is.finite(spike) && spike > 0) cost$spike <- spike
  cost
}

# The spike costs measured so far in this session, by routine.
calibrations <- new.env(parent = emptyenv())

# The seconds per spike read of `cost$native` on this machine, less the model's cost per
# pair: the median of three timings over `cells` trains of `spikes` spikes at 1 Hz, drawn
# from a fixed seed (the session's random numbers are left as they were), each of as many
# calls as take 10 ms, so that the clock's resolution does not matter.
measured_spike_cost <- function(cost, cells = 48L, spikes = 1000L) {
  state <- globalenv()$.Random.seed
  on.exit(if (is.null(state)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", state, envir = globalenv()))
  set.seed(20261226L)
  trains <- lapply(seq_len(cells), function(i) sort(stats::runif(spikes, 0, spikes)))
  layout <- new_layout(trains, c(0, spikes))
  native <- get(cost$native, mode = "function")
  timing <- function(calls) {
    start <- proc.time()[["elapsed"]]
    for (k in seq_len(calls)) do.call(native, c(list(layout), cost$args))
    proc.time()[["elapsed"]] - start
  }
  calls <- 1
  while (timing(calls) < 0.01 && calls < 2^16) calls <- calls * 4
  seconds <- stats::median(vapply(1:3, function(i) timing(calls), numeric(1))) / calls
  pairs <- if (cost$diagonal) cells * (cells + 1) / 2 else cells * (cells - 1) / 2
  read <- pairs_cost(cells, cells * spikes, list(spike = 1, pair = 0, diagonal = cost$diagonal))
  (seconds - cost$pair * pairs) / read
}
