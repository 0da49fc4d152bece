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
# call has returned; the pieces are grouped into futures, a few per worker, which is all that
# depends on the plan (the budgets `pairs_*` and `futures_*` of R/options.R). A pair's value
# comes from the same routine on the same two trains in the same order whichever piece
# computes it, so the result is the same double, bit for bit, as that of one call over all
# cells, under any plan and with any number of workers.

# The number of futures for `total` estimated seconds of work on `workers` workers. With
# F futures of d = total / F seconds each, the main process starts one every
# `overhead` seconds: the last of F <= workers ends at about F overhead + d, least
# for F near sqrt(total / overhead); more futures than workers cost nothing more while
# each lasts as long as starting one for every worker takes, and even out the workers.
future_count <- function(total, workers, overhead = budget("futures_overhead")) {
  if (workers <= 1) return(1)
  if (total / workers < workers * overhead) {
    return(max(1, min(workers, round(sqrt(total / overhead)))))
  }
  workers * max(1, min(budget("futures_per_worker"), floor(total / (workers^2 * overhead))))
}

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
# order q (q = 0: one piece of every cell): each piece's cells, in ascending order, and its
# estimated seconds; with `keep`, also the positions in its pair matrix of the pairs taken
# from it. Pieces of fewer than two cells are left out: they hold no pair.
plane_pieces <- function(counts, q, cost, keep = FALSE) {
  n <- length(counts)
  if (q == 0L) {
    piece <- list(cells = seq_len(n), seconds = pairs_cost(n, sum(as.double(counts)), cost))
    if (keep) piece$keep <- which(upper.tri(matrix(FALSE, n, n)))
    return(list(piece))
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
  cells <- function(l) cell[(ends[l] - k[l] + 1L):ends[l]]
  used <- which(k >= 2L)
  if (!keep) {
    return(lapply(used, function(l) list(cells = cells(l), seconds = seconds[l])))
  }
  # The pairs within a block are taken from the first line through it.
  owner <- integer(nlines)
  owner[rev(point)] <- rev(rep(seq_len(nlines), each = ncol(lines)))
  block <- integer(n)
  block[rep(blocks$first[point], size) + sequence(size) - 1L] <- rep(point, size)
  lapply(used, function(l) {
    x <- cells(l)
    m <- length(x)
    upper <- which(upper.tri(matrix(FALSE, m, m)))
    b <- block[x]
    r <- b[(upper - 1L) %% m + 1L]
    s <- b[(upper - 1L) %/% m + 1L]
    list(cells = x, seconds = seconds[l], keep = upper[r != s | owner[r] == l])
  })
}

# How to split an all-pairs statistic over cells of `counts` spikes for `workers` workers:
# the order of the plane, the pieces, and the futures they are grouped into (a list of
# vectors of pieces), or NULL futures for one call made here, where splitting cannot pay.
# Of the planes whose pieces are all short enough and at least as many as the futures
# wanted, the one with the least estimated work in all is taken (finer planes compute
# fewer pairs twice, but each train's pair with itself more often, and cost more pieces);
# where none is fine enough (a few cells with very long trains, whose single pairs take
# long), the one whose longest piece is shortest.
pair_split <- function(counts, cost, workers, piece = budget("pairs_seconds"),
                       overhead = budget("futures_overhead")) {
  n <- length(counts)
  total <- pairs_cost(n, sum(as.double(counts)), cost)
  futures <- future_count(total, workers, overhead)
  if (n < 3L || (total <= piece && futures == 1)) {
    return(list(order = 0L, pieces = plane_pieces(counts, 0L, cost), futures = NULL))
  }
  # Up to four blocks a cell: with more blocks than cells, some are empty and the pieces
  # smaller still.
  largest <- floor((sqrt(16 * n - 3) - 1) / 2)
  mean_spikes <- mean(counts)
  best <- NULL
  fitting <- 0L
  piece_overhead <- budget("pairs_overhead")
  orders <- plane_orders(largest)
  for (q in orders) {
    b <- q * q + q + 1
    k <- (q + 1) * n / b  # the cells of a piece, on average
    if (q < max(orders) && pairs_cost(k, k * mean_spikes, cost) > piece) next
    seconds <- vapply(plane_pieces(counts, q, cost), `[[`, numeric(1), "seconds")
    this <- list(order = q, longest = max(seconds), fits = length(seconds) >= futures &&
                   max(seconds) <= piece,
                 work = sum(seconds) + piece_overhead * length(seconds), seconds = seconds)
    # One that fits beats one that does not; of two that fit, the least work wins, of two
    # that do not, the shorter longest piece.
    better <- is.null(best) || (this$fits && (!best$fits || this$work < best$work)) ||
      (!this$fits && !best$fits && this$longest < best$longest)
    if (better) best <- this
    # Finer planes fit too but only add pairs with themselves, once a few have fitted.
    if (this$fits) fitting <- fitting + 1L
    if (fitting >= 3L) break
  }
  pieces <- plane_pieces(counts, best$order, cost, keep = TRUE)
  if (length(pieces) < 2 * futures) futures <- length(pieces)
  list(order = best$order, pieces = pieces, futures = balance(best$seconds, futures))
}

# Deals the pieces of these estimated seconds into `nbins` groups of about equal total,
# longest piece first, each to the group with the least so far. Returns the groups' pieces.
balance <- function(seconds, nbins) {
  load <- numeric(nbins)
  group <- integer(length(seconds))
  for (k in order(seconds, decreasing = TRUE)) {
    g <- which.min(load)
    group[k] <- g
    load[g] <- load[g] + seconds[k]
  }
  unname(split(seq_along(seconds), factor(group, levels = seq_len(nbins))))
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
# matrix, of which the elements above the diagonal are kept. The pieces are mapped over the
# workers of the current future plan (`workers`, by default as many as it has); the result
# has its lower triangle mirrored from the upper one and NA on its diagonal.
all_pairs <- function(layout, native, args, cost, workers = NULL, ...) {
  result <- pair_matrix(layout)
  n <- layout$n
  if (n < 2L) return(result)
  if (is.null(workers)) workers <- future::nbrOfWorkers()
  split <- pair_split(layout$counts, cost, workers, ...)
  if (is.null(split$futures)) {
    m <- do.call(native, c(list(layout), args))
    result[upper.tri(result)] <- m[upper.tri(m)]
    return(mirror_upper(result))
  }

  # Each future gets the trains of its pieces' cells once, and each piece its cells.
  pieces <- lapply(split$pieces, function(p) p[c("cells", "keep")])
  values <- future_map(pieces, "pair_piece", native = native, args = args,
                       chunks = split$futures, shared = function(k) {
                         cells <- sort(unique(unlist(lapply(pieces[k], `[[`, "cells"))))
                         list(cells = cells, trains = layout$trains[cells])
                       })
  for (j in seq_along(pieces)) {
    p <- pieces[[j]]
    m <- length(p$cells)
    r <- p$cells[(p$keep - 1L) %% m + 1L]
    s <- p$cells[(p$keep - 1L) %/% m + 1L]
    result[r + (s - 1) * n] <- values[[j]]
  }
  mirror_upper(result)
}

# The values a piece contributes, computed on a worker from the trains its future shares:
# its routine's pair matrix at the positions taken from it.
pair_piece <- function(piece, shared, native, args) {
  trains <- shared$trains[match(piece$cells, shared$cells)]
  m <- do.call(native, c(list(new_layout(trains)), args))
  m[piece$keep]
}
