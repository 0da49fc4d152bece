# Groups of channels: the wells of a multiwell plate, the shanks of a probe, any set of
# channels whose pairs with other sets mean nothing. Pairs are formed within a group only,
# each group's pairs by calls of its own, so that no routine is given a pair of two groups.

#' Wells from channel names
#'
#' Adds to a recording's channel table a column that tells each channel's well (or shank,
#' or any group), taken from the channels' names by a regular expression: the text its
#' first parenthesised part matches, such as `"A1"` of `"A1_12"` for
#' `"^([A-H][0-9]+)_"`. Statistics of pairs and network bursts given `within = "well"`
#' then form pairs within each well only (see [tiling_matrix()], [network_bursts()],
#' [analyse_recording()]).
#'
#' A recording can also carry its wells without this: a column of its channel table
#' (`recording(trains, well = ...)`, or `rec$channels$well <- ...`), a spike file written
#' by [write_spikes()] keeps every column of the channel table in its header, and an NWB
#' file's electrode groups are read into the column `electrode_group`.
#'
#' @param x A [recording()].
#' @param pattern A regular expression with a parenthesised part, matched against each
#'   channel's name; the part it matches is the channel's well.
#' @param column The name of the column added (or replaced).
#' @return The recording, its channel table with the column `column`. A name that
#'   `pattern` does not match is an error naming it.
#' @seealso [tiling_matrix()], [analyse_recording()] for `within`.
#' @examples
#' trains <- lapply(1:4, function(k) sort(runif(20, 0, 10)))
#' names(trains) <- c("A1_1", "A1_2", "B3_1", "B3_2")
#' rec <- wells_from_names(recording(trains, rec_time = c(0, 10)), "^([A-H][0-9]+)_")
#' rec$channels
#' tiling_matrix(rec, dt = 0.05, within = "well")
#' @export
wells_from_names <- function(x, pattern, column = "well") {
  if (!inherits(x, "brivane_recording")) {
    stop_input("`x` must be a recording, not %s.", describe(x))
  }
  if (!is.character(pattern) || length(pattern) != 1L || is.na(pattern) || !nzchar(pattern)) {
    stop_input("`pattern` must be one regular expression, not %s.", shown(pattern))
  }
  if (!is.character(column) || length(column) != 1L || is.na(column) || !nzchar(column) ||
      column == "name") {
    stop_input("`column` must name a column of the channel table other than `name`, not %s.",
               shown(column))
  }
  nm <- names(x)
  found <- tryCatch(regmatches(nm, regexec(pattern, nm)), error = function(e) {
    stop_input("`pattern` is not a regular expression R reads: %s", conditionMessage(e))
  })
  parts <- lengths(found)
  if (length(nm) && all(parts == 1L)) {
    stop_input("`pattern` must have a parenthesised part, the well, such as \"^([A-H][0-9]+)_\".")
  }
  unmatched <- which(parts < 2L)
  if (length(unmatched)) {
    stop_input("`pattern` does not match the channel name%s %s.",
               if (length(unmatched) == 1L) "" else "s",
               paste0("'", utils::head(nm[unmatched], 5L), "'", collapse = ", "))
  }
  channels <- x$channels
  channels[[column]] <- vapply(found, `[[`, character(1), 2L)
  x$channels <- channels
  x
}

# The group of each of the n cells of `x` that `within` gives, as text (NA: in none), or
# NULL for no groups. `within` names a column of a recording's channel table, or holds one
# label per cell.
channel_groups <- function(x, within, n) {
  if (is.null(within)) return(NULL)
  if (inherits(x, "brivane_recording") && is.character(within) && length(within) == 1L &&
      !is.na(within)) {
    channels <- x$channels
    if (!within %in% names(channels) || within == "name") {
      stop_input("`within` names '%s', which is not a column of the recording's channel table (%s).",
                 within, paste0("`", setdiff(names(channels), "name"), "`", collapse = ", "))
    }
    return(as.character(channels[[within]]))
  }
  if (!is.atomic(within) || length(within) != n || is.list(within)) {
    stop_input("`within` must name a column of a recording's channel table, or give one group per cell (%d), not %s.",
               n, describe(within))
  }
  as.character(within)
}

# The cells of each group, by position in the order of the cells, the groups in order of
# first appearance; cells of no group (NA) are left out.
group_cells <- function(groups) {
  known <- which(!is.na(groups))
  split(known, factor(groups[known], levels = unique(groups[known])))
}

# Whether cells `i` and `j` (positions) share a group.
same_group <- function(groups, i, j) {
  !is.na(groups[i]) & !is.na(groups[j]) & groups[i] == groups[j]
}

# The pair matrix of an all-pairs statistic (as all_pairs() takes it) over the pairs
# within each group only, NA for every other pair: each group's block is an all_pairs()
# call over that group's cells alone. With more groups than one and several workers, the
# groups are dealt to the futures by their estimated seconds, each computed there in one
# all_pairs() call; the values are those of all_pairs() over each group's cells whatever
# the plan.
grouped_pairs <- function(layout, groups, native, args, cost) {
  result <- pair_matrix(layout)
  blocks <- group_cells(groups)
  blocks <- unname(blocks[lengths(blocks) >= 2L])
  if (!length(blocks)) return(result)
  place <- function(cells, m) result[cells, cells] <<- m
  workers <- future::nbrOfWorkers()
  if (workers <= 1 || length(blocks) < 2L) {
    for (cells in blocks) {
      place(cells, all_pairs(new_layout(layout$trains[cells], layout$rec_time), native, args,
                             cost))
    }
    return(result)
  }
  seconds <- vapply(blocks, function(cells) {
    pairs_cost(length(cells), sum(as.double(layout$counts[cells])), cost)
  }, numeric(1))
  values <- future_map(blocks, "group_block", native = native, args = args, cost = cost,
                       chunks = future_chunks(seconds, workers, budget("futures_overhead")),
                       shared = function(k) {
                         cells <- sort(unique(unlist(blocks[k])))
                         list(cells = cells, trains = layout$trains[cells],
                              rec_time = layout$rec_time)
                       })
  for (k in seq_along(blocks)) place(blocks[[k]], values[[k]])
  result
}

# One group's pair matrix, computed on a worker from the trains its future shares.
group_block <- function(cells, shared, native, args, cost) {
  trains <- shared$trains[match(cells, shared$cells)]
  all_pairs(new_layout(trains, shared$rec_time), native, args, cost, workers = 1)
}
