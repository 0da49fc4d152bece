# Decimal text that reads back as the same double. R's own formatting of doubles (through
# the C library's printf) takes microseconds a number; the 17 significant digits of a
# double are computed here with whole-vector arithmetic instead, and written as an
# integer and a power of ten ("33333333333333335e-21"), which every reader of numbers
# understands and the table writer writes as fast as it writes integers.

# Powers of ten that are exact doubles, 10^0 to 10^22.
exact_powers <- c(1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                  1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22)

# The magnitudes whose 17 digits are computed exactly here: the product of such a number
# and the power of ten that makes it a 17-digit integer is an exact double product.
fast_range <- c(1e-6, 1e17)

# The upper half of a double's significand (Dekker's split), so that the product of two
# halves is exact.
upper_half <- function(a) {
  c <- 134217729 * a
  c - (c - a)
}

# The powers of ten split into halves once.
power_upper <- upper_half(exact_powers)
power_lower <- exact_powers - power_upper

# The product v * 10^k (k a vector of indices into the exact powers, less one) as two
# doubles whose sum is exact.
exact_product <- function(v, k) {
  b <- exact_powers[k + 1]
  bh <- power_upper[k + 1]
  bl <- power_lower[k + 1]
  p <- v * b
  ah <- upper_half(v)
  al <- v - ah
  list(hi = p, lo = ((ah * bh - p) + ah * bl + al * bh) + al * bl)
}

# For positive doubles `v` within `fast_range`: the integer m (an integer64) and the
# exponent e such that m * 10^e is the correctly rounded 17-digit decimal of v, trailing
# zeros of m dropped. Such a decimal reads back as v under any reader that rounds to
# within a few units beyond the double's precision. The digits are kept as two exact
# doubles, the upper nine and the lower eight, until the end.
decimal_digits <- function(v) {
  k <- pmin(pmax(16 - floor(log10(v)), 0), 22)
  for (pass in 1:3) {
    pr <- exact_product(v, k)
    off <- which(pr$hi < 1e16 | pr$hi >= 1e17)
    if (!length(off)) break
    k[off] <- k[off] + ifelse(pr$hi[off] < 1e16, 1, -1)
  }
  # hi is a whole, even number (it lies beyond 2^53) and lo holds the rest: rounding their
  # sum half to even adds floor(lo), and one more above a half, or at a half with floor(lo)
  # odd.
  fl <- floor(pr$lo)
  fr <- pr$lo - fl
  adjust <- fl + (fr > 0.5)
  ties <- which(fr == 0.5)
  adjust[ties] <- adjust[ties] + (fl[ties] %% 2 != 0)
  # floor(hi / 1e8) is off by at most one, and the adjustment moves the lower digits by
  # less than ten: one carry sets both right.
  upper <- floor(pr$hi / 1e8)
  lower <- pr$hi - upper * 1e8 + adjust
  carry <- floor(lower / 1e8)
  upper <- upper + carry
  lower <- lower - carry * 1e8
  e <- -k
  # A rounding up to 10^17 has 18 digits: it is 10^16 times ten.
  top <- which(upper >= 1e9)
  upper[top] <- 1e8
  e[top] <- e[top] + 1
  # Trailing zeros: of the lower digits, and of the upper ones where the lower are all 0.
  zeros <- integer(length(v))
  part <- lower
  idx <- seq_along(v)
  for (j in 1:8) {
    divisible <- part %% 10 == 0
    if (!any(divisible)) break
    idx <- idx[divisible]
    part <- part[divisible] / 10
    zeros[idx] <- j
  }
  gone <- which(zeros == 8L)
  if (length(gone)) {
    part <- upper[gone]
    idx <- gone
    for (j in 1:8) {
      divisible <- part %% 10 == 0
      if (!any(divisible)) break
      idx <- idx[divisible]
      part <- part[divisible] / 10
      zeros[idx] <- 8L + j
    }
  }
  # The digits without their z trailing zeros: upper * 10^(8 - z) + lower / 10^z for
  # z <= 8 (then `scale` is 10^(8 - z)), upper / 10^(z - 8) beyond.
  lower_zeros <- pmin(zeros, 8L)
  scale <- exact_powers[9L - lower_zeros]
  lower <- lower / exact_powers[lower_zeros + 1L]
  big <- which(zeros > 8L)
  upper[big] <- upper[big] / exact_powers[zeros[big] - 7L]
  list(upper = upper, scale = scale, lower = lower, e = as.integer(e + zeros))
}

# For any finite doubles: the shorter of 15 and 17 significant digits that R's own reader
# reads back exactly (the C library's printf: slow, for a few numbers).
exact_text <- function(x) {
  text <- sprintf("%.15g", x)
  inexact <- which(suppressWarnings(as.numeric(text)) != x | (x == 0 & 1 / x < 0))
  text[inexact] <- sprintf("%.17g", x[inexact])
  text
}

# Whether every element of `x` can be written as digits and exponent by decimal_digits().
in_fast_range <- function(x) {
  a <- abs(x)
  all((a > fast_range[1L] & a < fast_range[2L]) | (x == 0 & 1 / x > 0))
}

# The integer mantissas (integer64) and exponents of `x` (doubles within the fast range,
# or 0), with the sign on the mantissa.
signed_digits <- function(x) {
  # In pieces that stay in the processor's cache: whole-vector arithmetic on millions of
  # numbers spends most of its time allocating.
  piece <- 65536L
  if (length(x) > piece) {
    starts <- seq.int(1L, length(x), by = piece)
    parts <- lapply(starts, function(s) signed_digits(x[s:min(length(x), s + piece - 1L)]))
    return(list(digits = do.call(c, lapply(parts, `[[`, "digits")),
                e = unlist(lapply(parts, `[[`, "e"), use.names = FALSE)))
  }
  sign <- sign(x)
  zero <- which(sign == 0)
  v <- abs(x)
  v[zero] <- 1
  d <- decimal_digits(v)
  digits <- bit64::as.integer64(sign * d$upper) * bit64::as.integer64(d$scale) +
    bit64::as.integer64(sign * d$lower)
  e <- d$e
  e[zero] <- 0L
  list(digits = digits, e = e)
}
