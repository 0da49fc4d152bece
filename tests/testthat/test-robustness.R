# Hostile but consistent inputs: no routine may write past the length it is told, or write
# elements it must leave alone, whatever the times, counts and scalars.

rounds <- 300

test_that("count_overlap writes only its count", {
  set.seed(101)
  for (k in seq_len(rounds)) {
    n1 <- sample(0:12, 1); n2 <- sample(0:12, 1)
    s1 <- hostile_times(n1); s2 <- hostile_times(n2)
    c1 <- if (n1 == 0) sample(c(0L, -1L, -2147483647L), 1) else n1
    c2 <- if (n2 == 0) sample(c(0L, -3L, -2147483647L), 1) else n2
    out <- .C("count_overlap", padded(s1), as.integer(c1), padded(s2), as.integer(c2),
              as.double(hostile_scalar()), padded(99L, int = TRUE),
              PACKAGE = "Brivane", NAOK = TRUE)
    label <- sprintf("round %d", k)
    expect_holds(out[[6]][1] >= 0L || is.na(out[[6]][1]), label = label)
    expect_sentinels_kept(out[[6]], 1, label)
  }
})

test_that("count_overlap_arr writes only above the diagonal", {
  set.seed(102)
  for (k in seq_len(rounds)) {
    ncells <- sample(0:6, 1)
    spikes <- hostile_times(sample(0:30, 1))
    counts <- hostile_counts(ncells, length(spikes))
    first <- as.integer(c(0, cumsum(counts))[seq_len(ncells)])
    perm <- sample(ncells)
    starts <- integer(ncells)
    starts[perm] <- as.integer(c(0, cumsum(counts[perm]))[seq_len(ncells)])
    before <- matrix(seq_len(ncells * ncells) + 0.5, ncells)
    out <- .C("count_overlap_arr", padded(spikes), as.integer(ncells), counts,
              if (stats::runif(1) < 0.5) first else starts,
              as.integer(sample(0:1, ncells, replace = TRUE)), as.integer(sample(0:1, 1)),
              as.double(hostile_scalar()), as.double(hostile_scalar()),
              padded(before), PACKAGE = "Brivane", NAOK = TRUE)[[9]]
    label <- sprintf("round %d", k)
    m <- matrix(out[seq_len(ncells * ncells)], ncells)
    expect_same(m[lower.tri(m, diag = TRUE)], before[lower.tri(before, diag = TRUE)],
                label = label)
    expect_sentinels_kept(out, ncells * ncells, label)
  }
})

# A random train layout: ncells trains over a hostile spike vector, with counts that agree
# with it and start indices that lay the trains in a random order.
hostile_layout <- function(max_cells = 6, max_spikes = 30, negative = FALSE) {
  ncells <- sample(0:max_cells, 1)
  spikes <- hostile_times(sample(0:max_spikes, 1))
  counts <- hostile_counts(ncells, length(spikes), negative)
  taken <- pmax(counts, 0L)
  perm <- sample(ncells)
  first <- integer(ncells)
  first[perm] <- as.integer(c(0, cumsum(taken[perm]))[seq_len(ncells)])
  # an empty train's start index is never used, so it may hold anything
  first[counts <= 0] <- sample(c(0L, -5L, 2147483647L), sum(counts <= 0), replace = TRUE)
  list(spikes = spikes, ncells = ncells, counts = counts, first = first)
}

hostile_nbins <- function() sample(c(-3L, -1L, 0L, 1L, 2L, 5L, 17L, NA_integer_), 1)

quietly <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

test_that("run_TM writes only its coefficient", {
  set.seed(103)
  for (k in seq_len(rounds)) {
    a <- hostile_times(sample(0:8, 1)); b <- hostile_times(sample(0:8, 1))
    na <- if (length(a)) length(a) else sample(c(0L, -1L, -2147483647L), 1)
    nb <- if (length(b)) length(b) else sample(c(0L, -9L), 1)
    out <- .C("run_TM", as.integer(na), as.integer(nb), as.double(hostile_scalar()),
              c(hostile_scalar(), hostile_scalar()), padded(0), padded(a), padded(b),
              PACKAGE = "Brivane", NAOK = TRUE)[[5]]
    expect_sentinels_kept(out, 1, sprintf("round %d", k))
  }
})

test_that("tiling_arr writes only on and above the diagonal", {
  set.seed(104)
  for (k in seq_len(rounds)) {
    l <- hostile_layout(negative = TRUE)
    n <- l$ncells
    before <- matrix(seq_len(n * n) + 0.5, n)
    out <- .C("tiling_arr", padded(l$spikes), as.integer(n), l$counts, l$first,
              c(hostile_scalar(), hostile_scalar()), as.double(hostile_scalar()),
              padded(before), PACKAGE = "Brivane", NAOK = TRUE)[[7]]
    label <- sprintf("round %d", k)
    m <- matrix(out[seq_len(n * n)], n)
    expect_same(m[lower.tri(m)], before[lower.tri(before)], label = label)
    expect_sentinels_kept(out, n * n, label)
  }
})

test_that("coincident and coincident_arr write only flags of their trains", {
  set.seed(105)
  for (k in seq_len(rounds)) {
    s1 <- hostile_times(sample(0:8, 1))
    n1 <- if (length(s1)) length(s1) else sample(c(0L, -2L), 1)
    s2 <- hostile_times(sample(0:8, 1))
    n2 <- if (length(s2)) length(s2) else sample(c(0L, -2147483647L), 1)
    dt <- as.double(hostile_scalar())
    initial <- rep(5L, length(s1))
    flags <- .C("coincident", padded(s1), as.integer(n1), padded(s2), as.integer(n2),
                padded(initial, int = TRUE), dt, PACKAGE = "Brivane", NAOK = TRUE)[[5]]
    label <- sprintf("round %d", k)
    expect_holds(all(flags[seq_along(s1)] %in% c(0L, 1L, 5L)), label = label)
    expect_sentinels_kept(flags, length(s1), label)

    l <- hostile_layout(negative = TRUE)
    # trains follow one another in the order of their counts; no start index is used
    initial <- matrix(5L, length(s1), l$ncells)
    flags <- .C("coincident_arr", padded(s1), as.integer(n1), padded(l$spikes), l$counts,
                as.integer(l$ncells), padded(initial, int = TRUE), dt,
                PACKAGE = "Brivane", NAOK = TRUE)[[6]]
    m <- matrix(flags[seq_along(initial)], length(s1), l$ncells)
    expect_holds(all(m %in% c(0L, 1L, 5L)), label = label)
    expect_holds(all(m[, l$counts <= 0] == 5L), label = label)
    expect_sentinels_kept(flags, length(initial), label)
  }
})

test_that("bci_calc writes only off the diagonal", {
  set.seed(106)
  for (k in seq_len(rounds)) {
    l <- hostile_layout(negative = TRUE)
    n <- l$ncells
    ends <- hostile_times(length(l$spikes))
    before <- matrix(seq_len(n * n) + 0.5, n)
    norm <- vapply(seq_len(n), function(i) as.double(hostile_scalar()), numeric(1))
    out <- quietly(.C("bci_calc", as.integer(n), padded(l$spikes), padded(ends), l$counts,
                      l$first, padded(norm), padded(before),
                      PACKAGE = "Brivane", NAOK = TRUE)[[7]])
    label <- sprintf("round %d", k)
    m <- matrix(out[seq_len(n * n)], n)
    expect_same(diag(m), diag(before), label = label)
    expect_sentinels_kept(out, n * n, label)
  }
})

test_that("the difference histograms add only within their bins", {
  set.seed(107)
  for (k in seq_len(rounds)) {
    s1 <- hostile_times(sample(0:10, 1)); s2 <- hostile_times(sample(0:10, 1))
    n1 <- if (length(s1)) length(s1) else sample(c(0L, -4L), 1)
    n2 <- if (length(s2)) length(s2) else sample(c(0L, -2147483647L), 1)
    nbins <- hostile_nbins()
    size <- if (is.na(nbins)) 0L else max(nbins, 0L)
    for (routine in c("bin_overlap", "bin2_overlap")) {
      out <- quietly(.C(routine, padded(s1), as.integer(n1), padded(s2), as.integer(n2),
                        as.double(hostile_scalar()), padded(integer(size), int = TRUE),
                        nbins, PACKAGE = "Brivane", NAOK = TRUE)[[6]])
      label <- sprintf("%s, round %d", routine, k)
      expect_holds(all(out[seq_len(size)] >= 0L), label = label)
      expect_sentinels_kept(out, size, label)
    }
  }
})

test_that("arraywide_autocorr adds only within its histogram", {
  set.seed(108)
  for (k in seq_len(rounds)) {
    l <- hostile_layout(negative = TRUE)
    max_bin <- sample(c(-5L, -1L, 0L, 1L, 3L, 12L, NA_integer_), 1)
    size <- if (is.na(max_bin)) 0L else max(max_bin + 1L, 0L)
    out <- .C("arraywide_autocorr", padded(l$spikes), l$counts, as.integer(l$ncells),
              as.double(hostile_scalar()), max_bin, padded(integer(size), int = TRUE),
              PACKAGE = "Brivane", NAOK = TRUE)[[6]]
    label <- sprintf("round %d", k)
    expect_holds(all(out[seq_len(size)] >= 0L), label = label)
    expect_sentinels_kept(out, size, label)
  }
})

test_that("the binned counts add only within their bins and columns", {
  set.seed(109)
  for (k in seq_len(rounds)) {
    l <- hostile_layout(negative = TRUE)
    nbins <- hostile_nbins()
    size <- if (is.na(nbins)) 0L else max(nbins, 0L)
    start <- as.double(hostile_scalar()); width <- as.double(hostile_scalar())
    label <- sprintf("round %d", k)
    counts <- .C("frate", padded(l$spikes), l$counts, as.integer(l$ncells), start,
                 as.double(hostile_scalar()), width, nbins,
                 padded(numeric(size * l$ncells)), PACKAGE = "Brivane", NAOK = TRUE)[[8]]
    m <- matrix(counts[seq_len(size * l$ncells)], size, l$ncells)
    expect_holds(all(m[, l$counts <= 0] == 0), label = label)
    expect_sentinels_kept(counts, size * l$ncells, label)
    active <- quietly(.C("ns_count_activity", padded(l$spikes), l$counts,
                         as.integer(l$ncells), start, as.double(hostile_scalar()), width,
                         nbins, padded(integer(size), int = TRUE),
                         PACKAGE = "Brivane", NAOK = TRUE)[[8]])
    expect_holds(all(active[seq_len(size)] >= 0L & active[seq_len(size)] <= l$ncells),
                 label = label)
    expect_sentinels_kept(active, size, label)
  }
})
