# Everything printed to the console while `expr` runs, byte for byte, newlines included.
console_text <- function(expr) {
  path <- tempfile()
  on.exit(unlink(path))
  con <- file(path, open = "wb")
  sink(con)
  tryCatch(force(expr), finally = {
    sink()
    close(con)
  })
  size <- file.size(path)
  if (size == 0) "" else readChar(path, size, useBytes = TRUE)
}

# The pairwise sum as the routine documents it, written out in R: the bursts of the lower
# cell in the outer loop, the scan of the other cell's bursts ending at the first burst that
# starts after the current one ends.
ref_bci <- function(starts, ends, nbursts, first_burst, norm, result) {
  n <- length(nbursts)
  if (n <= 1) return(result)
  for (i in 1:(n - 1)) for (j in (i + 1):n) {
    sum <- 0
    if (nbursts[i] > 0 && nbursts[j] > 0) {
      for (k in first_burst[i] + seq_len(nbursts[i])) {
        s <- starts[k]
        e <- ends[k]
        for (l in first_burst[j] + seq_len(nbursts[j])) {
          if (starts[l] > e) break
          sum <- sum + max(0, min(e, ends[l]) - max(s, starts[l]))
        }
      }
    }
    result[i, j] <- sum / norm[j]
    result[j, i] <- sum / norm[i]
  }
  result
}

# Calls bci_calc with each cell's bursts as a two-column matrix (start, end); `order` is the
# order in which the cells' blocks are laid into the burst vectors. Returns what was printed
# and the pair matrix.
burst_index <- function(cells, norm, result = sentinel_matrix(length(cells)),
                        order = seq_along(cells), ncells = length(cells),
                        nbursts = vapply(cells, nrow, integer(1))) {
  counts <- vapply(cells, nrow, integer(1))
  first <- integer(length(cells))
  first[order] <- c(0L, cumsum(counts[order]))[seq_along(order)]
  laid <- do.call(rbind, c(list(matrix(numeric(), 0, 2)), cells[order]))
  printed <- console_text(
    res <- .C("bci_calc", as.integer(ncells), as.double(laid[, 1]), as.double(laid[, 2]),
              as.integer(nbursts), as.integer(first), as.double(norm), as.double(result),
              PACKAGE = "Brivane", NAOK = TRUE)
  )
  m <- res[[7]]
  dim(m) <- dim(result)
  list(printed = printed, result = m, starts = laid[, 1], ends = laid[, 2], first = first)
}

bursts <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)
no_bursts <- matrix(numeric(), 0, 2)

test_that("one line with the cell count is printed on every call", {
  expect_same(burst_index(list(bursts(0, 1), bursts(2, 3), no_bursts), c(1, 1, 1))$printed,
              "3 cells\n")
  one <- burst_index(list(bursts(0, 1)), 1)
  expect_same(one$printed, "1 cells\n")
  expect_same(one$result, sentinel_matrix(1))
  none <- burst_index(list(), numeric(), result = c(5, 6))
  expect_same(none$printed, "0 cells\n")
  expect_same(none$result, c(5, 6))
  negative <- burst_index(list(bursts(0, 1), bursts(0, 1)), c(1, 1), ncells = -4)
  expect_same(negative$printed, "-4 cells\n")
  expect_same(negative$result, sentinel_matrix(2))
})

test_that("the overlap is divided by the divisor of each element's column", {
  r <- burst_index(list(bursts(0, 10), bursts(5, 20)), c(10, 15))$result
  expect_same(r, matrix(c(untouched, 5 / 10, 5 / 15, untouched), 2))
  r <- burst_index(list(bursts(0, 4), bursts(1, 3), bursts(2, 6)), c(2, 4, 8))$result
  expect_same(r, matrix(c(untouched, 2 / 2, 2 / 2, 2 / 4, untouched, 1 / 4, 2 / 8, 1 / 8,
                          untouched), 3))
})

test_that("bursts that only touch or are disjoint share no time", {
  cases <- list(
    list("touching", bursts(0, 5), bursts(5, 8)),
    list("touching the other way", bursts(5, 8), bursts(0, 5)),
    list("disjoint", bursts(0, 1), bursts(2, 3))
  )
  for (case in cases) {
    r <- burst_index(case[2:3], c(2, 3))$result
    expect_same(r, matrix(c(untouched, 0, 0, untouched), 2), label = case[[1]])
  }
})

test_that("overlaps of several bursts add up", {
  # A burst inside another adds its whole length.
  r <- burst_index(list(bursts(0, 10), bursts(2, 3.5)), c(1, 1))$result
  expect_same(r[1, 2], 1.5)
  # Two bursts of the second cell that both overlap one burst of the first.
  r <- burst_index(list(bursts(0, 10), bursts(1, 2, 8, 12)), c(1, 1))$result
  expect_same(r[1, 2], 1 + 2)
  # And the other way round.
  r <- burst_index(list(bursts(1, 2, 8, 12), bursts(0, 10)), c(1, 1))$result
  expect_same(r[1, 2], 1 + 2)
})

test_that("the scan ends at the first burst that starts after the current one ends", {
  # Out of order: the burst from 2 to 4 lies behind one that starts after 10.
  r <- burst_index(list(bursts(0, 10), bursts(11, 12, 2, 4)), c(1, 1))$result
  expect_same(r[1, 2], 0)
  # A burst that starts exactly at the end does not end the scan.
  r <- burst_index(list(bursts(0, 5), bursts(5, 6, 1, 3)), c(1, 1))$result
  expect_same(r[1, 2], 2)
})

test_that("a cell without bursts shares no time with any other", {
  cells <- list(bursts(0, 4), no_bursts, bursts(1, 3), bursts(2, 5))
  r <- burst_index(cells, c(2, 4, 0, 1), nbursts = c(1L, 0L, -1L, 1L))
  m <- r$result
  expect_same(m[2, c(1, 4)], c(0 / 2, 0 / 1))
  expect_same(m[c(1, 4), 2], c(0 / 4, 0 / 4))
  expect_holds(is.nan(m[1, 3]) && is.nan(m[2, 3]) && is.nan(m[4, 3]))
  expect_same(m[3, c(1, 2, 4)], c(0, 0, 0))
  expect_same(m[1, 4], 2 / 1)
  expect_same(diag(m), rep(untouched, 4))
})

test_that("a divisor of zero gives an infinity where cells overlap", {
  m <- burst_index(list(bursts(0, 2), bursts(1, 3)), c(0, 1))$result
  expect_same(m[1, 2], 1)
  expect_same(m[2, 1], Inf)
})

test_that("cells' blocks are found wherever they lie", {
  cells <- list(bursts(0, 4, 6, 9), bursts(1, 7), bursts(3, 3.5, 8, 10), no_bursts)
  expected <- burst_index(cells, c(1, 2, 3, 4))$result
  for (order in list(4:1, c(3, 1, 4, 2))) {
    expect_same(burst_index(cells, c(1, 2, 3, 4), order = order)$result, expected,
                label = paste("order", paste(order, collapse = " ")))
  }
})

test_that("bci_calc agrees with the documented scan on random cells", {
  set.seed(20261227)
  for (k in 1:120) {
    n <- sample(0:6, 1)
    cells <- lapply(seq_len(n), function(i) {
      count <- sample(0:5, 1)
      starts <- sort(sample(seq(0, 20, by = 0.5), count, replace = TRUE))
      ends <- starts + sample(seq(0, 4, by = 0.5), count, replace = TRUE)
      b <- cbind(starts, ends, deparse.level = 0)
      if (k %% 4 == 0) b[sample(count), , drop = FALSE] else b
    })
    norm <- sample(c(0, 0.5, 1, 3, 7.25), n, replace = TRUE)
    r <- burst_index(cells, norm, order = sample(n))
    expect_same(r$printed, sprintf("%d cells\n", n), label = sprintf("random case %d", k))
    expected <- ref_bci(r$starts, r$ends, vapply(cells, nrow, integer(1)), r$first, norm,
                        sentinel_matrix(n))
    expect_same(r$result, expected, label = sprintf("random case %d", k))
  }
})
# burst_overlap ----

direct_bci <- function(starts, ends, norm) {
  counts <- lengths(starts)
  n <- length(starts)
  lines <- capture.output(
    m <- .C("bci_calc", n, as.double(unlist(starts)), as.double(unlist(ends)),
            as.integer(counts), as.integer(c(0, cumsum(counts))[seq_len(n)]),
            as.double(norm), result = sentinel_matrix(n), PACKAGE = "Brivane",
            NAOK = TRUE)$result
  )
  m
}

test_that("burst_overlap returns the routine's matrix, divided by total burst time", {
  bursts <- list(
    a = data.frame(start = c(0, 30, 50), end = c(10, 35, 60)),
    b = data.frame(start = c(5, 33), end = c(20, 55)),
    c = NULL,
    d = cbind(start = 2, end = 4)
  )
  starts <- list(c(0, 30, 50), c(5, 33), numeric(), 2)
  ends <- list(c(10, 35, 60), c(20, 55), numeric(), 4)
  total <- c(25, 37, 0, 2)
  m <- burst_overlap(bursts)
  direct <- direct_bci(starts, ends, total)
  off <- row(m) != col(m)
  expect_identical(m[off], direct[off])
  expect_true(all(is.na(diag(m))))
  expect_identical(dimnames(m), list(names(bursts), names(bursts)))
  # a and b share 5 + 2 + 5 s; in b's column that is divided by b's 37 s of bursts
  expect_identical(m["a", "b"], 12 / 37)
  expect_identical(m["b", "a"], 12 / 25)
  # a cell without bursts: 0 / 0 in its column
  expect_true(all(is.nan(m[-3, "c"])))

  norm <- c(1, 2, 3, 4)
  m <- burst_overlap(bursts, norm = norm)
  expect_identical(m[off], direct_bci(starts, ends, norm)[off])
})

test_that("a burst of no length is taken as it is and adds no time", {
  bursts <- list(a = data.frame(start = c(1, 5), end = c(1, 8)),
                 b = data.frame(start = c(0, 6), end = c(2, 6)))
  m <- burst_overlap(bursts)
  direct <- direct_bci(list(c(1, 5), c(0, 6)), list(c(1, 8), c(2, 6)), c(3, 2))
  off <- row(m) != col(m)
  expect_identical(m[off], direct[off])
  expect_identical(m["a", "b"], 0)
  expect_identical(m["b", "a"], 0)
})

test_that("a two-column matrix without names is taken as starts and ends", {
  # x: bursts [0, 10] and [12, 20]; y: [4, 15]
  bursts <- list(x = matrix(c(0, 12, 10, 20), ncol = 2), y = matrix(c(4, 15), ncol = 2))
  expect_identical(burst_overlap(bursts, norm = c(1, 1))["x", "y"], 6 + 3)
})

test_that("the routine's cell count is shown only when asked for", {
  bursts <- list(data.frame(start = 0, end = 1), data.frame(start = 0.5, end = 2))
  expect_silent(burst_overlap(bursts))
  expect_message(burst_overlap(bursts, verbose = TRUE), "^2 cells\n$")
})

test_that("burst_overlap takes detect_bursts() output as the lists built by hand", {
  trains <- c(as.list(example_trains()), list(silent = numeric()))
  for (method in c("max_interval", "poisson_surprise")) {
    b <- detect_bursts(trains, method, rec_time = c(0, 600))
    by_hand <- lapply(names(trains), function(ch) {
      mine <- b[b$channel == ch, ]
      data.frame(start = mine$start, end = mine$end)
    })
    names(by_hand) <- names(trains)
    m <- burst_overlap(b)
    expect_identical(m, burst_overlap(by_hand), label = method)
    # every channel is there, the silent one too: its column divides by no burst time
    expect_identical(dimnames(m), list(names(trains), names(trains)))
    others <- names(trains) != "silent"
    bursting <- names(trains) %in% b$channel
    expect_true(all(is.nan(m[others, "silent"])), label = method)
    expect_true(all(m["silent", bursting] == 0) &&
                  all(is.nan(m["silent", others & !bursting])), label = method)
    # rows in another order, and divisors
    set.seed(20261231)
    shuffled <- b[sample(nrow(b)), ]
    expect_identical(burst_overlap(shuffled), m, label = method)
    norm <- seq_along(trains)
    expect_identical(burst_overlap(b, norm = norm), burst_overlap(by_hand, norm = norm),
                     label = method)
  }
  # a channel with no burst in a recording where no channel has one
  none <- detect_bursts(list(a = 1, b = 2), rec_time = c(0, 3))
  expect_identical(as.matrix(burst_overlap(none)),
                   matrix(c(NA, NaN, NaN, NA), 2, dimnames = list(c("a", "b"), c("a", "b"))))
})

test_that("a cell's bursts that repeat or overlap are refused, bursts that touch are not", {
  other <- data.frame(start = 0, end = 100)
  cases <- list(
    # label, the cell's bursts, the error expected (NULL: none)
    list("the same burst twice", data.frame(start = c(1, 1), end = c(3, 3)),
         "Bursts 1 and 2 of `bursts[[\"a\"]]` are the same burst (1 to 3)"),
    list("a burst of no length twice", data.frame(start = c(5, 5), end = c(5, 5)),
         "are the same burst (5 to 5)"),
    list("a burst that starts before the previous ends",
         data.frame(start = c(1, 4, 6), end = c(3, 7, 8)),
         "Bursts 2 and 3 of `bursts[[\"a\"]]` overlap: burst 3 starts (6) before burst 2 ends (7)."),
    list("a burst within another", data.frame(start = c(1, 2), end = c(9, 3)),
         "Bursts 1 and 2 of `bursts[[\"a\"]]` overlap"),
    list("bursts that touch", data.frame(start = c(1, 3), end = c(3, 5)), NULL)
  )
  for (case in cases) {
    bursts <- list(a = case[[2]], b = other)
    if (is.null(case[[3]])) {
      expect_identical(burst_overlap(bursts, norm = c(1, 1))["b", "a"], 4, label = case[[1]])
    } else {
      expect_error(burst_overlap(bursts), case[[3]], fixed = TRUE, label = case[[1]])
    }
  }
  # detect_bursts() output bound to itself: every burst twice
  b <- detect_bursts(example_trains(), rec_time = c(0, 600))
  expect_error(burst_overlap(rbind(b, b)), "are the same burst", fixed = TRUE)
})

test_that("burst_overlap refuses a matrix of divisors and a bursts matrix of other than two columns", {
  bursts <- list(a = data.frame(start = 0, end = 2), b = data.frame(start = 1, end = 3))
  expect_error(burst_overlap(bursts, norm = matrix(c(1, 2), 1)),
               "`norm` must be a vector of one number per cell (2), not an array of 1 x 2.",
               fixed = TRUE)
  expect_error(burst_overlap(bursts, norm = diag(2)), "not an array of 2 x 2.", fixed = TRUE)
  three <- list(a = cbind(start = 0, end = 2, n = 5), b = cbind(start = 1, end = 3))
  expect_error(burst_overlap(three),
               "`bursts[[\"a\"]]` is a matrix of 3 columns; a matrix of bursts has two, their starts and ends.",
               fixed = TRUE)
  expect_error(burst_overlap(list(matrix(1:3, 1))), "`bursts[[1]]` is a matrix of 3 columns",
               fixed = TRUE)
  # a data frame may carry more columns, as detect_bursts() output split by channel does
  extra <- list(a = data.frame(start = 0, end = 2, n = 5), b = bursts$b)
  expect_identical(burst_overlap(extra), burst_overlap(bursts))
  # bursts whose channels were changed by hand
  b <- detect_bursts(list(a = c(1, 1.1, 1.2), b = c(1, 1.1, 1.2)), rec_time = c(0, 2))
  b$channel[2] <- "z"
  expect_error(burst_overlap(b),
               "`bursts` has bursts of a channel that is not in the recording: 'z'.", fixed = TRUE)
  b$channel[2] <- "b"
  b$end[1] <- NA
  expect_error(burst_overlap(b),
               "channel 'a' of `bursts` has a missing or infinite end time at burst 1.",
               fixed = TRUE)
})
