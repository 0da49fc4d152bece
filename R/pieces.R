# Work split so that every count a native routine returns fits its int result.

# The coincidence count of two checked trains from the native routine.
native_count <- function(x1, x2, dt) {
  .C("count_overlap", x1, length(x1), x2, length(x2), dt, result = 0L,
     NAOK = TRUE, PACKAGE = "Brivane")$result
}

# Splits the first train into consecutive pieces whose coincidence counts with the second
# train each fit an int, and returns a matrix of the pieces' first and last positions and
# their counts. Pairs are counted for each spike of the first train on its own, so the
# pieces' counts add up to the count of the whole. The routine writes a count beyond the
# int range as NA; such a piece is halved, down to single spikes, whose counts are at most
# the length of the second train. Only then are pieces copied.
overlap_pieces <- function(x1, x2, dt, from = 1, to = length(x1)) {
  piece <- if (from == 1 && to == length(x1)) x1 else x1[from:to]
  count <- native_count(piece, x2, dt)
  if (!is.na(count)) return(cbind(from = from, to = to, count = as.double(count)))
  mid <- from + (to - from + 1) %/% 2 - 1
  rbind(overlap_pieces(x1, x2, dt, from, mid), overlap_pieces(x1, x2, dt, mid + 1, to))
}

