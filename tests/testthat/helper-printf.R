# Numbers formatted as C's printf formats them, for the lines the routines print.

# "%f": six decimals; a NaN prints as "nan" or "-nan" by its sign bit, infinities as "inf".
c_f <- function(x) {
  if (is.na(x)) {
    sign_byte <- writeBin(as.double(x), raw(), endian = "little")[8]
    return(if (as.integer(sign_byte) >= 128L) "-nan" else "nan")
  }
  if (is.infinite(x)) return(if (x > 0) "inf" else "-inf")
  sprintf("%f", x)
}

# "%d" of an int held in a double, -2147483648 included.
c_d <- function(k) sprintf("%.0f", k + 0)  # + 0 turns a -0 into 0

# R's integer NA is the int -2^31; as a double it is this number, not NA.
int_na_value <- -2147483648

# The routines' bin-index conversion: truncation toward zero, -2^31 for a quotient that is
# not a number or whose integer part lies outside the int range.
to_bin_index <- function(q) {
  if (!is.na(q) && q > -2147483649 && q < 2147483648) trunc(q) else int_na_value
}

# Comparisons as C makes them: false whenever a NaN takes part.
c_gt <- function(a, b) isTRUE(a > b)
c_ge <- function(a, b) isTRUE(a >= b)
