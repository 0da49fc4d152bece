# Compares two builds of the native library through .C, on many random inputs made from a
# fixed seed and on a fixed set of awkward ones: every routine's results must be the same
# bits, and it must print the same lines. For a change to a kernel, build the library before
# and after it, e.g.
#   git worktree add /tmp/before HEAD && R CMD INSTALL --library=/tmp/lib-before /tmp/before
#   R CMD INSTALL --library=/tmp/lib-after .
#   Rscript tools/compare-builds.R /tmp/lib-before/Brivane/libs/Brivane.so \
#     /tmp/lib-after/Brivane/libs/Brivane.so
# (also against a build with tools/Makevars.fma). The inputs: Poisson trains at several
# rates, rounded so that ties and exact window edges occur, trains of 0 to 20 spikes and of
# lengths around the routines' run and step widths, equal and shared spikes across trains,
# unsorted trains, NaN, infinite, negative and signed-zero spikes; windows from -Inf to Inf
# and NaN; recordings of zero length; bin widths of 0, below 0 and NaN; counts near the end
# of the int range and NA; a coincidence count past the int range.
# Usage: Rscript tools/compare-builds.R BEFORE.so AFTER.so [ROUNDS]
args <- commandArgs(trailingOnly = TRUE)
old <- args[[1]]; new <- args[[2]]
rounds <- if (length(args) > 2) as.integer(args[[3]]) else 400L
# Each build loads as a copy under a name of its own, which registers nothing: the routines
# are found by their exported names.
copy <- function(path, name) {
  to <- file.path(tempdir(), paste0(name, ".so"))
  file.copy(path, to, overwrite = TRUE)
  dyn.load(to)
  name
}
libs <- c(copy(old, "cmpold"), copy(new, "cmpnew"))

bits <- function(x) if (is.double(x)) writeBin(x, raw()) else x
n_cases <- 0L
n_bad <- 0L
kinds <- list()
same <- function(routine, args, kind) {
  out <- lapply(libs, function(lib) {
    res <- NULL
    printed <- capture.output(res <- do.call(.C, c(list(routine), args,
                                                  list(PACKAGE = lib, NAOK = TRUE))))
    list(lapply(res, bits), printed)
  })
  n_cases <<- n_cases + 1L
  key <- paste(routine, kind)
  kinds[[key]] <<- (if (is.null(kinds[[key]])) 0L else kinds[[key]]) + 1L
  if (!identical(out[[1]], out[[2]])) {
    n_bad <<- n_bad + 1L
    if (n_bad <= 10) {
      saved <- file.path(tempdir(), sprintf("different-%d.rds", n_bad))
      saveRDS(list(routine = routine, args = args), saved)
      cat("different:", routine, kind, "- its arguments are in", saved, "\n")
    }
  }
}

poisson <- function(n, rate, digits = NA) {
  s <- cumsum(rexp(n, rate))
  if (!is.na(digits)) s <- round(s, digits)
  s
}

# A train of one of many kinds, and the kind.
train <- function() {
  kind <- sample(c("poisson", "poisson", "poisson", "rounded", "short", "empty", "one",
                   "ties", "unsorted", "nan", "inf", "neginf", "long", "zeros"), 1)
  n <- switch(kind,
              short = sample(0:20, 1), empty = 0L, one = 1L,
              long = sample(c(255:260, 1000:1030, 5000, 20000), 1),
              sample(c(2:12, 30:70, 250:270, 500, 1024), 1))
  rate <- sample(c(0.1, 1, 1, 10, 100), 1)
  s <- poisson(n, rate, if (kind %in% c("rounded", "ties")) sample(0:2, 1) else NA)
  if (kind == "ties" && n > 1) s <- sort(c(s, sample(s, n %/% 3, replace = TRUE)))
  if (kind == "unsorted" && n > 1) {
    k <- sample(n, min(n, sample(1:3, 1)))
    s[k] <- s[rev(k)] + sample(c(0, -5, 5, 0.5), 1)
  }
  if (kind == "nan" && n > 0) s[sample(n, 1)] <- sample(c(NaN, NA_real_), 1)
  if (kind == "inf" && n > 0) s[sample(c(n, sample(n, 1)), 1)] <- Inf
  if (kind == "neginf" && n > 0) s[sample(c(1, sample(n, 1)), 1)] <- -Inf
  if (kind == "zeros" && n > 0) s <- sort(c(rep(c(0, -0), length.out = min(n, 4)), s))
  if (runif(1) < 0.1) s <- s - runif(1, 0, 50)  # some negative times
  list(spikes = as.double(s), kind = kind)
}

pair <- function() {
  a <- train()
  how <- sample(c("independent", "independent", "same", "shared", "shifted"), 1)
  b <- switch(how,
              independent = train(),
              same = a,
              shared = {
                s <- a$spikes
                if (length(s)) {
                  s <- sort(c(s[sample(length(s), length(s) %/% 2 + 1, TRUE)], train()$spikes))
                }
                list(spikes = s, kind = "shared")
              },
              shifted = list(spikes = a$spikes + sample(c(0.05, 1, 0.5, 1e-9), 1),
                             kind = "shifted"))
  list(a = a$spikes, b = b$spikes, kind = paste(a$kind, b$kind, how))
}

some_dt <- function() {
  sample(list(0, -0, 1e-12, 0.001, 0.01, 0.05, 0.1, 0.5, 1, 2, 10, 100, 1e6, 1e300, Inf,
              -1, -Inf, NaN, NA_real_, runif(1, 0, 3), rexp(1)), 1)[[1]]
}

some_rec <- function(a, b) {
  s <- c(a, b)
  s <- s[is.finite(s)]
  lo <- if (length(s)) min(s) else 0
  hi <- if (length(s)) max(s) else 10
  sample(list(c(0, hi), c(lo, hi), c(lo - 1, hi + 1), c(floor(lo), ceiling(hi)),
              c(5, 5), c(0, NaN), c(-Inf, Inf), c(lo + 1, hi - 1)), 1)[[1]]
}

flat <- function(trains) {
  list(spikes = as.double(unlist(trains)), nspikes = as.integer(lengths(trains)),
       first = as.integer(c(0L, cumsum(lengths(trains)))[seq_along(trains)]))
}

check_pair <- function(p, dt, rec) {
  a <- p$a; b <- p$b; na <- length(a); nb <- length(b)
  same("run_TM", list(as.integer(na), as.integer(nb), as.double(dt), as.double(rec), -99,
                      a, b), p$kind)
  same("run_TM", list(as.integer(nb), as.integer(na), as.double(dt), as.double(rec), -99,
                      b, a), p$kind)
  same("count_overlap", list(a, as.integer(na), b, as.integer(nb), as.double(dt), -7L), p$kind)
  same("coincident", list(a, as.integer(na), b, as.integer(nb), rep(-7L, max(na, 1)),
                          as.double(dt)), p$kind)
  same("coincident", list(b, as.integer(nb), a, as.integer(na), rep(-7L, max(nb, 1)),
                          as.double(dt)), p$kind)
}

check_binned <- function(trains) {
  f <- flat(trains)
  s <- f$spikes[is.finite(f$spikes)]
  lo <- if (length(s)) min(s) else 0
  hi <- if (length(s)) max(s) else 10
  width <- sample(list(1, 0.5, 0.1, 0.01, 3, (hi - lo) / 7, 0, -1, NaN, Inf, 1e-300), 1)[[1]]
  start <- sample(list(0, lo, lo - 1, lo + 1, floor(lo), NaN, -Inf), 1)[[1]]
  covering <- if (is.finite(width) && width > 0) {
    as.integer(min(1e5, ceiling((hi - lo) / width) + 2))
  } else {
    3L
  }
  nbins <- sample(c(0L, 1L, 5L, 50L, 1000L, covering), 1)
  init <- sample(c("zero", "high", "na"), 1)
  result <- switch(init,
                   zero = integer(nbins),
                   high = .Machine$integer.max - sample(0:3, nbins, TRUE),
                   na = sample(c(NA_integer_, 0L, 2147483646L, 5L), nbins, TRUE))
  same("ns_count_activity", list(f$spikes, f$nspikes, length(trains), as.double(start), 0,
                                 as.double(width), as.integer(nbins), as.integer(result)),
       paste(init, length(trains)))
  same("frate", list(f$spikes, f$nspikes, length(trains), as.double(start), 0,
                     as.double(width), as.integer(nbins), double(nbins * length(trains))),
       paste(init, length(trains)))
}

check_arr <- function(trains, dt, rec) {
  f <- flat(trains)
  n <- length(trains)
  same("tiling_arr", list(f$spikes, n, f$nspikes, f$first, as.double(rec), as.double(dt),
                          rep(-1, n * n)), "arr")
  same("count_overlap_arr", list(f$spikes, n, f$nspikes, f$first, sample(0:1, n, TRUE),
                                 sample(0:1, 1), 1000, as.double(dt), rep(-1, n * n)), "arr")
  n1 <- f$nspikes[1]
  same("coincident_arr", list(trains[[1]], n1, f$spikes, f$nspikes, n, rep(-7L, max(1, n1 * n)),
                              as.double(dt)), "arr")
}

set.seed(20261226)
for (r in seq_len(rounds)) {
  for (k in 1:20) {
    p <- pair()
    check_pair(p, some_dt(), some_rec(p$a, p$b))
  }
  trains <- replicate(sample(1:6, 1), train()$spikes, simplify = FALSE)
  check_binned(trains)
  check_binned(replicate(sample(1:3, 1),
                         poisson(sample(c(10, 300, 3000), 1), sample(c(0.5, 1, 5), 1)),
                         simplify = FALSE))
  if (r %% 4 == 0) check_arr(trains, some_dt(), some_rec(unlist(trains), numeric()))
}

# Fixed awkward cases.
big <- rep(1, 50000)
same("count_overlap", list(big, 50000L, big, 50000L, 1, -7L), "past int range, ascending")
same("count_overlap", list(c(big, 0), 50001L, big, 50000L, 1, -7L), "past int range, unsorted")
same("count_overlap", list(big, 50000L, big, 50000L, NaN, -7L), "nan dt")
for (n in 0:12) for (m in 0:12) for (dt in c(0, 0.5, 1, 2.5, 100)) {
  a <- as.double(seq_len(n)); b <- as.double(seq_len(m)) + 0.5
  check_pair(list(a = a, b = b, kind = "grid"), dt, c(0, 13))
  check_pair(list(a = a, b = as.double(seq_len(m)), kind = "grid equal"), dt, c(0, 13))
}
# Long trains: the runs and the unrolled steps at their full lengths.
for (rate in c(0.2, 1, 5)) for (dt in c(0, 0.05, 1, 10, 50)) {
  p <- list(a = poisson(100000, 1), b = poisson(round(100000 * rate), rate), kind = "long")
  check_pair(p, dt, c(0, 1e5))
}
same("ns_count_activity", list(rep(0.5, 10), 10L, 1L, 0, 0, 1, 1L, .Machine$integer.max - 1L),
     "saturate")

cat(sprintf("%d cases, %d different\n", n_cases, n_bad))
tab <- unlist(kinds)
routines <- sub(" .*", "", names(tab))
print(tapply(tab, routines, sum))
quit(status = if (n_bad > 0) 1 else 0)
