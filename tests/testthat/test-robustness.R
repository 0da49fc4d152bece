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
    expect_true(out[[6]][1] >= 0L || is.na(out[[6]][1]), label = label)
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
    expect_identical(m[lower.tri(m, diag = TRUE)], before[lower.tri(before, diag = TRUE)],
                     label = label)
    expect_sentinels_kept(out, ncells * ncells, label)
  }
})
