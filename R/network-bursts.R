#' Network bursts: stretches in which many channels burst or fire together
#'
#' Finds the stretches of a recording in which more of its channels burst, or fire, at
#' once than independent channels would, by one of two rules, chosen by what `x` is.
#'
#' * From channel bursts (`x` the result of [detect_bursts()]): a network burst is a
#'   stretch during which at least the threshold of channels are in a burst at once (a
#'   burst counts from its first spike to its last, both included). `start` and `end` are
#'   that stretch, the network burst's core. The channel bursts that overlap it take part
#'   in it; `span_start` and `span_end` are the first of their starts and the last of
#'   their ends. Two consecutive cores are one network burst only when more than half of
#'   the threshold's channel bursts run through the gap between them (the same bursts
#'   carry on, and their count dipped below the threshold for a moment); then `start` is
#'   the first core's start and `end` the last one's end. Otherwise each core is a network
#'   burst of its own: a channel burst that overlaps two takes part in both, and spans
#'   that overlap are not joined, so that a slow channel's long burst neither moves a
#'   network burst's start nor chains network bursts into one. Its spikes are the spikes of the bursts taking part. Pasquale et al. (2010)
#'   describe a network burst as closely spaced single-channel bursts across the array;
#'   the core is where they are simultaneous.
#' * From active channels (`x` a recording or a list of trains): the recording is cut into
#'   bins of `binwidth` from its start, and a network burst is a run of consecutive bins in
#'   each of which at least the threshold of channels fire (the counts of
#'   [active_cells()]). `start` and `end` are the start of its first bin and the end of
#'   its last (at most the recording's end); `span_start` and `span_end` its first and
#'   last spike. Its spikes are all the spikes in its bins.
#'
#' @section The threshold:
#' `min_channels` gives it as a count; `min_fraction` as a share of every channel of the
#' recording, silent ones included (at least `min_fraction` times the channels, rounded
#' up, and at least 2). Given neither, the threshold comes from a null: the smallest
#' number of channels that independent channels reach at most a share `1 - level` of the
#' time. The null is the circular shift of [surrogates()] (`null = "shift"`): every
#' channel moved on its own by a uniform random offset, which keeps its rate, its
#' intervals and its bursts. At any moment a shifted channel is in a burst with the
#' probability of the share of the recording its bursts cover (for the active-channel
#' rule: active in a bin with the share of the bins in which it fires, shifted by whole
#' bins), independently of the others, so the number of channels at once follows the
#' Poisson-binomial distribution of those shares; its upper quantile is computed exactly,
#' with no surrogate drawn. The threshold therefore rises with the channels' rates and
#' their bursts, where a fixed share of the channels is crossed by chance (at 6 Hz, half
#' of 60 independent channels fire in a bin of 100 ms a third of the time), and it is at
#' least 3. The null-derived threshold is attribute `min_channels` like the others;
#' attribute `threshold` says how it was set (`"count"`, `"fraction"` or `"null"`) and
#' `level` the quantile.
#'
#' What the default (`level = 0.9999`) gives on independent channels, and how many planted
#' network events each rule finds, is in BENCHMARKS.md ("Burst quality on planted
#' bursts", from `bench/burst-quality.R`, seed 20270101). On 60 independent Poisson
#' channels at 0.5, 1, 3, 6 and 10 Hz for 300 s, and on 60 independent bursting channels,
#' it found at most 0.4 network bursts per minute (the burst rule on bursting channels;
#' none at all by the active-channel rule), covering at most 0.04% of the time, where half
#' of the channels gave 113 per minute over 26% of the time (the active-channel rule at 6
#' Hz) and a fixed 15 channels in a burst covered the whole recording at 6 Hz. Planted
#' events in which a share of the 60 channels fire together are found when that share
#' stands out of the background: at 40% and 60%, every event at 0.5 to 3 Hz by either
#' rule; at 20%, every event at 0.5 Hz, 64% (active) and all (bursts) at 1 Hz, 8% and 40%
#' at 3 Hz. The active-channel rule's start and end lie within a bin (100 ms) of the
#' event's first and last spike; the burst rule's start within about 30 ms (median 0),
#' its end up to 0.25 s late, where the channels' bursts take in background spikes.
#'
#' A recording of fewer than 3 channels says nothing about a network: it has no network
#' bursts, with a warning. A threshold above the number of channels finds none.
#'
#' @param x Bursts from [detect_bursts()], or a recording or a list of trains.
#' @param min_channels The fewest channels that make a network burst: a whole number of
#'   at least 2. Give it, `min_fraction`, or neither (the threshold from the null).
#' @param min_fraction The smallest share of the channels that makes a network burst,
#'   above 0 and at most 1.
#' @param binwidth For trains: the width of a time bin, in seconds.
#' @param rec_time For trains: the recording's start and end, as in [detect_bursts()].
#' @param level For the threshold from the null, when neither `min_channels` nor
#'   `min_fraction` is given: the probability with which independent channels stay below
#'   the threshold at any moment, above 0 and below 1 (0.9999 by default).
#' @param within Groups of channels, such as the wells of a plate, in each of which
#'   network bursts are sought on their own: for trains, the name of a column of the
#'   recording's channel table (`"well"`; see [wells_from_names()]) or one group per
#'   channel; for bursts, one group per channel of the bursts (`attr(x, "channels")`).
#'   Each group's threshold comes from its own channels, a share of the channels is a
#'   share of the group's, and channels of no group (`NA`) take no part. `NULL` (the
#'   default): the whole recording.
#' @return A data frame of class `brivane_network_bursts`, one row per network burst in
#'   order of time (with `within`: in order of group, then of time, with the group of
#'   each in a column named after `within`, or `group`), with the columns `start`, `end` (its core: see above), `span_start`,
#'   `span_end` (the extent of the channel bursts taking part, or of its spikes),
#'   `n_channels` (the channels taking part), `n_spikes` and `peak_fraction` (the largest
#'   share of the recording's channels in a burst, or active in one bin, at once). Each
#'   channel's part is the attribute `participation`: an integer matrix with one row per
#'   network burst and one column per channel of the recording, named after them, holding
#'   the channel's spikes in the network burst (0 for a channel that takes no part). Rows
#'   taken from the data frame (`nb[i, ]`) take their rows of the matrix with them.
#'   Further attributes: `channels`, `rec_time`, `rule` (`"bursts"` or `"active"`),
#'   `min_channels` (the threshold used), `threshold`, `level` and, for the
#'   active-channel rule, `binwidth`. With `within`, `min_channels` holds each group's
#'   threshold, named after the groups, `peak_fraction` is a share of the group's
#'   channels, and the attributes `within` (the column) and `groups` (each channel's
#'   group) say how the channels were grouped.
#' @references
#' Pasquale V, Martinoia S, Chiappalone M (2010). A self-adapting approach for the
#' detection of bursts and network bursts in neuronal cultures. *Journal of
#' Computational Neuroscience* 29(1-2):213-229.
#' @seealso [detect_bursts()], [active_cells()], [surrogates()] for the circular shift.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' # bins of 100 ms in which more channels fire than independent ones would
#' nb <- network_bursts(trains, rec_time = c(0, 600))
#' nb
#' attr(nb, "min_channels")
#' # at least 20 channels in a burst at once
#' b <- detect_bursts(trains, rec_time = c(0, 600))
#' nb <- network_bursts(b, min_channels = 20)
#' head(nb)
#' # the channels that took part in the first
#' names(which(attr(nb, "participation")[1, ] > 0))
#' @export
network_bursts <- function(x, min_channels = NULL, min_fraction = NULL, binwidth = 0.1,
                           rec_time = NULL, level = 0.9999, within = NULL) {
  from_bursts <- inherits(x, "brivane_bursts")
  if (from_bursts) {
    if (!missing(binwidth)) stop_input("`binwidth` applies to trains, not to bursts.")
    if (!missing(rec_time)) {
      stop_input("`rec_time` applies to trains; bursts keep the extent they were found in.")
    }
  } else {
    layout <- train_layout(x, rec_time, arg = "x")
    binwidth <- check_positive(binwidth, "binwidth")
  }
  rule <- threshold_rule(min_channels, min_fraction, level, missing(level))
  if (!is.null(within)) {
    if (from_bursts && is.character(within) && length(within) == 1L &&
        length(attr(x, "channels")) != 1L) {
      stop_input("`within` for bursts gives one group per channel of the bursts (%d): bursts keep no channel table for it to name a column of.",
                 length(attr(x, "channels")))
    }
    n <- if (from_bursts) length(attr(x, "channels")) else layout$n
    groups <- channel_groups(if (from_bursts) NULL else x, within, n)
    column <- if (is.character(within) && length(within) == 1L && n != 1L) within else "group"
    return(grouped_network(if (from_bursts) x else layout, groups, column, rule, binwidth))
  }
  if (from_bursts) {
    bursts_network(x, rule)
  } else {
    active_network(layout, binwidth, rule)
  }
}

# Network bursts sought in each group of channels on its own (`x` bursts or a layout,
# `groups` one per channel), gathered into one table whose column `column` tells the
# group; a group too small for network bursts has none, with one warning for them all.
grouped_network <- function(x, groups, column, rule, binwidth, activity = NULL) {
  from_bursts <- inherits(x, "brivane_bursts")
  channels <- if (from_bursts) attr(x, "channels") else channel_names(x)
  rec_time <- if (from_bursts) attr(x, "rec_time") else x$rec_time
  blocks <- group_cells(groups)
  small <- names(blocks)[lengths(blocks) < fewest_network_channels]
  if (length(small)) {
    warning(sprintf("Network bursts need at least %d channels a group; %s %s fewer, so none is reported for %s.",
                    fewest_network_channels,
                    paste0("'", utils::head(small, 5L), "'", collapse = ", "),
                    if (length(small) == 1L) "has" else "have",
                    if (length(small) == 1L) "it" else "them"), call. = FALSE)
  }
  parts <- lapply(blocks, function(cells) {
    suppressWarnings(if (from_bursts) {
      kept <- x$channel %in% channels[cells]
      part <- structure(as.data.frame(unclass(x))[kept, , drop = FALSE],
                        channels = channels[cells], rec_time = rec_time)
      bursts_network(part, rule)
    } else {
      active_network(new_layout(x$trains[cells], rec_time), binwidth, rule)
    })
  })
  plain <- function(p) {
    out <- as.data.frame(p)
    out$duration <- NULL
    out
  }
  table <- plain(new_network_bursts(NULL, channels, rec_time, "active", 0L, NULL))
  participation <- matrix(0L, 0L, length(channels))
  for (g in seq_along(blocks)) {
    p <- attr(parts[[g]], "participation")
    whole <- matrix(0L, nrow(p), length(channels))
    whole[, blocks[[g]]] <- p
    participation <- rbind(participation, whole)
    table <- rbind(table, plain(parts[[g]]))
  }
  table[[column]] <- rep(names(blocks), vapply(parts, nrow, integer(1)))
  dimnames(participation) <- list(NULL, channels)
  rownames(table) <- NULL
  structure(table, participation = participation, channels = channels, rec_time = rec_time,
            rule = if (from_bursts) "bursts" else "active",
            min_channels = vapply(parts, function(p) attr(p, "min_channels"), integer(1)),
            threshold = rule$kind, level = rule$level,
            binwidth = if (from_bursts) NULL else binwidth, within = column, groups = groups,
            class = c("brivane_network_bursts", "data.frame"))
}

# The fewest channels of a recording that network bursts are sought in, and the lowest
# threshold the null gives.
fewest_network_channels <- 3L

# How the threshold is set: a count, a share of the channels, or the null's quantile.
threshold_rule <- function(min_channels = NULL, min_fraction = NULL, level = 0.9999,
                           level_missing = TRUE) {
  if (!is.null(min_channels) && !is.null(min_fraction)) {
    stop_input("Give `min_channels` or `min_fraction`, not both.")
  }
  if ((!is.null(min_channels) || !is.null(min_fraction)) && !level_missing) {
    stop_input("`level` sets the threshold from the null: give it without `min_channels` or `min_fraction`.")
  }
  if (!is.null(min_channels)) {
    count <- check_count(min_channels, "min_channels")
    if (count < 2L) {
      stop_input("`min_channels` must be at least 2, not %d: one channel is not a network.",
                 count)
    }
    return(list(kind = "count", value = count, level = NULL))
  }
  if (!is.null(min_fraction)) {
    return(list(kind = "fraction", value = check_fraction(min_fraction, "min_fraction"),
                level = NULL))
  }
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 ||
      level >= 1) {
    stop_input("`level` must be a number above 0 and below 1, not %s.", shown(level))
  }
  list(kind = "null", value = NULL, level = as.double(level))
}

# The threshold for `rule` over channels whose shares of time in a burst (or of bins
# active) are `shares`.
network_threshold <- function(rule, shares) {
  n <- length(shares)
  switch(rule$kind,
    count = rule$value,
    fraction = max(2L, as.integer(ceiling(rule$value * n))),
    null = {
      above <- rev(cumsum(rev(poisson_binomial(shares))))
      # above[k + 1] is the probability of at least k channels at once
      max(fewest_network_channels, which(above <= 1 - rule$level)[1L] - 1L, na.rm = TRUE)
    })
}

# The distribution of the number of successes of independent trials of probabilities
# `p`: element k + 1 is the probability of k.
poisson_binomial <- function(p) {
  d <- 1
  for (q in pmin(pmax(p, 0), 1)) d <- c(d * (1 - q), 0) + c(0, d * q)
  d
}

# Warns, and is FALSE, for a recording too small for a statement about its network.
enough_channels <- function(n) {
  if (n >= fewest_network_channels) return(TRUE)
  warning(sprintf("Network bursts need a recording of at least %d channels; this one has %d, so none is reported.",
                  fewest_network_channels, n), call. = FALSE)
  FALSE
}

# Network bursts from channel bursts by `rule`.
bursts_network <- function(bursts, rule) {
  channels <- attr(bursts, "channels")
  rec_time <- attr(bursts, "rec_time")
  n <- length(channels)
  duration <- rec_time[2L] - rec_time[1L]
  covered <- rowsum(bursts$end - bursts$start, factor(bursts$channel, levels = channels),
                    reorder = TRUE)
  shares <- numeric(n)
  shares[match(rownames(covered), channels)] <- covered[, 1L]
  shares <- if (duration > 0) pmin(shares / duration, 1) else shares
  threshold <- network_threshold(rule, shares)
  found <- if (enough_channels(n)) bursts_together(bursts, channels, threshold) else NULL
  new_network_bursts(found, channels, rec_time, "bursts", threshold, NULL, rule)
}

# Network bursts from the active channels of `layout` in bins of `binwidth` (the counts
# `activity` of active_cells(), if already made) by `rule`.
active_network <- function(layout, binwidth, rule, activity = NULL) {
  rec_time <- layout$rec_time
  channels <- channel_names(layout)
  if (is.null(activity)) {
    activity <- active_cells(layout, binwidth = binwidth, rec_time = rec_time)
  }
  bins <- length(activity$counts)
  shares <- if (bins) active_bins(layout, binwidth, bins) / bins else numeric(layout$n)
  threshold <- network_threshold(rule, shares)
  found <- if (enough_channels(layout$n)) {
    channels_together(layout, threshold, binwidth, activity)
  }
  new_network_bursts(found, channels, rec_time, "active", threshold, binwidth, rule)
}

# The number of bins of `binwidth` in which each channel fires, of `bins` from the
# recording's start (a spike at the end in the last).
active_bins <- function(layout, binwidth, bins) {
  spikes <- layout$spikes
  if (!length(spikes)) return(integer(layout$n))
  bin <- pmin(floor((spikes - layout$rec_time[1L]) / binwidth), bins - 1)
  channel <- spike_channel(seq_along(spikes), layout)
  tabulate(channel[run_heads(bin) | run_heads(channel)], layout$n)
}

# The network bursts' table from what bursts_together() or channels_together() found
# (NULL: none).
new_network_bursts <- function(found, channels, rec_time, rule, threshold, binwidth,
                               how = list(kind = "count", level = NULL)) {
  if (is.null(found)) found <- no_network_bursts(length(channels))
  participation <- found$participation
  dimnames(participation) <- list(NULL, channels)
  structure(
    data.frame(start = found$start, end = found$end, span_start = found$span_start,
               span_end = found$span_end,
               n_channels = as.integer(rowSums(participation > 0L)),
               n_spikes = as.integer(rowSums(participation)),
               peak_fraction = found$peak / length(channels)),
    participation = participation, channels = channels, rec_time = rec_time,
    rule = rule, min_channels = as.integer(threshold), threshold = how$kind,
    level = how$level, binwidth = binwidth,
    class = c("brivane_network_bursts", "data.frame"))
}

no_network_bursts <- function(n) {
  list(start = numeric(), end = numeric(), span_start = numeric(), span_end = numeric(),
       peak = integer(), participation = matrix(0L, 0L, n))
}

# Network bursts from channel bursts: the stretches (cores) in which at least `threshold`
# of them are under way, each with the bursts that overlap it.
bursts_together <- function(bursts, channels, threshold) {
  n <- length(channels)
  channel <- match(bursts$channel, channels)
  m <- nrow(bursts)
  # The number of bursts under way after each start and end, in order of time; a start
  # comes before an end at the same time, since both bursts are under way then.
  time <- c(bursts$start, bursts$end)
  step <- rep(c(1L, -1L), each = m)
  o <- order(time, -step, method = "radix")
  level <- cumsum(step[o])
  enter <- which(step[o] == 1L & level == threshold)
  leave <- which(step[o] == -1L & level == threshold - 1L)
  cores <- length(enter)
  if (!cores) return(no_network_bursts(n))
  core_start <- time[o][enter]
  core_end <- time[o][leave]
  # the highest level within each core: the levels from its entry to its exit
  in_core <- findInterval(seq_along(level), enter)
  inside <- in_core > 0L
  inside[inside] <- seq_along(level)[inside] <= leave[in_core[inside]]
  peak <- level[inside][first_max(in_core[inside], level[inside])]

  # the cores each burst overlaps: from the first that ends at or after its start to the
  # last that starts at or before its end
  lo <- findInterval(bursts$start, core_end, left.open = TRUE) + 1L
  hi <- findInterval(bursts$end, core_start)
  # Consecutive cores are one network burst when more than half of the threshold's bursts
  # run through the gap between them: the same bursts carry on, and the count dipped below
  # the threshold for a moment. through[j]: the bursts over cores j and j + 1.
  over <- lo <= hi
  through <- cumsum(tabulate(lo[over], cores) - tabulate(hi[over], cores))
  group <- cumsum(c(TRUE, 2L * through[-cores] <= threshold))
  total <- group[cores]
  # each burst in each network burst it overlaps, once
  first <- group[pmin(lo, cores)]
  count <- ifelse(over, group[pmax(hi, 1L)] - first + 1L, 0L)
  burst <- rep.int(seq_len(m), count)
  member <- first[burst] + sequence(count) - 1L
  span_start <- bursts$start[burst][first_max(member, -bursts$start[burst])]
  span_end <- bursts$end[burst][first_max(member, bursts$end[burst])]
  cell <- (channel[burst] - 1L) * total + member
  spikes <- rowsum(bursts$n_spikes[burst], cell)
  participation <- integer(total * n)
  participation[as.integer(rownames(spikes))] <- as.integer(spikes)
  heads <- run_heads(group)
  list(start = core_start[heads], end = group_max(core_end, group), span_start = span_start,
       span_end = span_end, peak = group_max(peak, group),
       participation = matrix(participation, total, n))
}

# Network bursts from active channels: runs of bins in which at least `threshold` channels
# fire.
channels_together <- function(layout, threshold, binwidth, active = NULL) {
  n <- layout$n
  rec_time <- layout$rec_time
  if (is.null(active)) active <- active_cells(layout, binwidth = binwidth, rec_time = rec_time)
  counts <- active$counts
  runs <- true_runs(counts >= threshold)
  total <- length(runs$start)
  if (!total) return(no_network_bursts(n))
  busy <- which(counts >= threshold)
  run_of_bin <- integer(length(counts))
  run_of_bin[busy] <- findInterval(busy, runs$start)
  # each spike's bin, as the active-cell count places it, a part of the spikes at a time
  spikes <- layout$spikes
  last_bin <- length(counts)
  blocks <- if (length(spikes)) seq(0, length(spikes) - 1, by = part_size) else numeric()
  taking_part <- lapply(blocks, function(from) {
    k <- seq.int(from + 1, min(from + part_size, length(spikes)))
    bin <- pmin(floor((spikes[k] - rec_time[1L]) / binwidth) + 1, last_bin)
    run <- run_of_bin[bin]
    inside <- which(run > 0L)
    list(position = k[inside], run = run[inside])
  })
  position <- unlist(lapply(taking_part, `[[`, "position"))
  run <- unlist(lapply(taking_part, `[[`, "run"))
  cell <- (spike_channel(position, layout) - 1L) * total + run
  time <- spikes[position]
  span_start <- span_end <- rep(NA_real_, total)
  first <- first_max(run, -time)
  span_start[run[first]] <- time[first]
  last <- first_max(run, time)
  span_end[run[last]] <- time[last]
  list(start = active$breaks[runs$start],
       end = pmin(active$breaks[runs$end + 1L], rec_time[2L]),
       span_start = span_start, span_end = span_end,
       peak = group_max(counts[busy], run_of_bin[busy]),
       participation = matrix(tabulate(cell, total * n), total, n))
}

# The largest value of each group, for groups numbered from 1 without a gap.
group_max <- function(value, group) value[first_max(group, value)]

#' Print, summarise, reshape and draw network bursts
#'
#' `format()` and `print()` tell the rule and threshold and show the first network
#' bursts. `summary()` gives their number and rate and the distribution of their
#' durations, channels, spikes and the intervals between them. `as.data.frame()` gives
#' them as a plain data frame, one row per network burst, with its `duration`. `plot()`
#' draws the network bursts over time as shaded stretches, each with a mark at the number
#' of channels taking part, and, given the recording, the number of active channels per
#' bin of the rule's width (100 ms for the rule of channel bursts) with the threshold.
#'
#' @param x,object Network bursts, from [network_bursts()].
#' @param n The number of network bursts printed.
#' @param trains The recording or trains the network bursts were found in, to draw the
#'   active channels per bin; `NULL` draws the network bursts alone.
#' @param window The stretch of time drawn: `c(start, end)` in seconds, or one number, the
#'   length of the stretch with the most network bursts; by default the whole recording.
#' @param main,xlab,ylab Title and axis labels.
#' @param col The colour of the shading.
#' @param row.names,optional Not used.
#' @param ... `plot()`: graphical parameters (see [graphics::par()]); any other argument
#'   is an error. Other methods: not used.
#' @return `format()`: lines of text. `print()`: `x`, invisibly. `summary()`: a list of
#'   class `summary.brivane_network_bursts`. `as.data.frame()`: a data frame. `plot()`:
#'   invisibly, a list of the `window` drawn and the rows of the network bursts `shaded`.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' nb <- network_bursts(trains, rec_time = c(0, 600))
#' summary(nb)
#' head(as.data.frame(nb))
#' plot(nb, trains, window = 60)
#' @name network_burst_methods
NULL

#' @rdname network_burst_methods
#' @export
format.brivane_network_bursts <- function(x, n = 10L, ...) {
  n <- check_count(n, "n")
  k <- nrow(x)
  channels <- length(attr(x, "channels"))
  rule <- if (identical(attr(x, "rule"), "bursts")) {
    "channels in a burst at once"
  } else {
    sprintf("channels active in each bin of %s s", format(attr(x, "binwidth"), digits = 6))
  }
  rec_time <- attr(x, "rec_time")
  c(sprintf("Network bursts: %d, with at least %s of %d %s, %s to %s s", k,
            threshold_text(x), channels, rule, format(rec_time[1L], digits = 6),
            format(rec_time[2L], digits = 6)),
    if (k) utils::capture.output(print(utils::head(as.data.frame(unclass(x)), n), digits = 4)),
    if (k > n) sprintf("... and %d more", k - n))
}

# The threshold as printed: one count, or with groups the range of theirs, per group.
threshold_text <- function(x) {
  m <- attr(x, "min_channels")
  if (is.null(attr(x, "within"))) return(format(m))
  groups <- sprintf("%d %s%s", length(m), attr(x, "within"), if (length(m) == 1L) "" else "s")
  if (!length(m)) return(sprintf("a threshold in each of 0 %ss", attr(x, "within")))
  if (min(m) == max(m)) return(sprintf("%d (in each of %s)", m[1L], groups))
  sprintf("%d to %d (by %s)", min(m), max(m), groups)
}

#' @rdname network_burst_methods
#' @export
print.brivane_network_bursts <- function(x, n = 10L, ...) {
  cat(format(x, n = n), sep = "\n")
  invisible(x)
}

#' @rdname network_burst_methods
#' @export
summary.brivane_network_bursts <- function(object, ...) {
  rec_time <- attr(object, "rec_time")
  spread <- function(v) {
    if (!length(v)) return(rep(NA_real_, 6L))
    q <- stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
    c(q[1:3], mean(v), q[4:5])
  }
  table <- data.frame(
    measure = c("duration (s)", "channels taking part", "spikes",
                "interval from the previous one (s)"),
    rbind(spread(object$end - object$start), spread(object$n_channels),
          spread(object$n_spikes), spread(diff(object$start))),
    stringsAsFactors = FALSE)
  names(table)[-1L] <- c("min", "q25", "median", "mean", "q75", "max")
  structure(list(count = nrow(object), rec_time = rec_time,
                 per_minute = nrow(object) / ((rec_time[2L] - rec_time[1L]) / 60),
                 channels = length(attr(object, "channels")), rule = attr(object, "rule"),
                 min_channels = attr(object, "min_channels"), threshold = threshold_text(object),
                 table = table),
            class = "summary.brivane_network_bursts")
}

#' @rdname network_burst_methods
#' @export
print.summary.brivane_network_bursts <- function(x, ...) {
  cat(sprintf("%d network burst%s (%s per minute), at least %s of %d channels each, %s to %s s\n",
              x$count, if (x$count == 1L) "" else "s", format(x$per_minute, digits = 3),
              x$threshold %||% format(x$min_channels), x$channels, format(x$rec_time[1L], digits = 6),
              format(x$rec_time[2L], digits = 6)))
  if (x$count) {
    table <- x$table
    table[-1L] <- lapply(table[-1L], signif, digits = 3)
    print(table, row.names = FALSE)
  }
  invisible(x)
}

#' @rdname network_burst_methods
#' @export
as.data.frame.brivane_network_bursts <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- as.data.frame(unclass(x))
  attr(out, "participation") <- NULL
  for (a in c("channels", "rec_time", "rule", "min_channels", "binwidth", "threshold",
              "level", "within", "groups")) {
    attr(out, a) <- NULL
  }
  out$duration <- out$end - out$start
  rownames(out) <- NULL
  out
}

#' @rdname network_burst_methods
#' @export
plot.brivane_network_bursts <- function(x, trains = NULL, window = NULL, main = NULL,
                                        xlab = "time (s)", ylab = "channels",
                                        col = "darkorange", ...) {
  dots <- graphical_args(list(...), "plot() for network bursts")
  channels <- length(attr(x, "channels"))
  shown <- plot_window(window, attr(x, "rec_time"), x$start)
  active <- NULL
  if (!is.null(trains)) {
    active <- active_cells(trains, binwidth = attr(x, "binwidth") %||% 0.1,
                           rec_time = attr(x, "rec_time"))
  }
  if (is.null(main)) {
    main <- sprintf("Network bursts: %d, at least %s of %d channels", nrow(x),
                    threshold_text(x), channels)
  }
  args <- utils::modifyList(list(x = NA, xlim = shown, ylim = c(0, max(channels, 1L)),
                                 xaxs = "i", yaxs = "i", main = main, xlab = xlab,
                                 ylab = ylab), dots)
  do.call(graphics::plot, args)
  shaded <- which(x$end >= shown[1L] & x$start <= shown[2L])
  # A network burst is drawn at least a thousandth of the plot wide, so that short ones show.
  middle <- (x$start[shaded] + x$end[shaded]) / 2
  half <- pmax(x$end[shaded] - x$start[shaded], diff(shown) / 1000) / 2
  graphics::rect(middle - half, 0, middle + half, channels,
                 col = grDevices::adjustcolor(col, 0.3), border = NA)
  graphics::points(middle, x$n_channels[shaded], pch = 25, cex = 0.7, col = col, bg = col)
  if (!is.null(active)) {
    n <- length(active$counts)
    bins <- which(active$breaks[-1L] > shown[1L] & active$breaks[-(n + 1L)] < shown[2L])
    graphics::lines(active$breaks[bins], active$counts[bins], type = "s", col = "firebrick")
  }
  graphics::abline(h = attr(x, "min_channels"), lty = 2, col = "grey30")
  invisible(list(window = shown, shaded = shaded))
}

#' @export
`[.brivane_network_bursts` <- function(x, i, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  participation <- attr(x, "participation")
  if (!missing(i) && nargs() > 2L) {
    rows <- data.frame(row = seq_len(nrow(x)), row.names = row.names(x))[i, "row"]
    participation <- participation[rows, , drop = FALSE]
  }
  for (a in c("participation", "channels", "rec_time", "rule", "min_channels",
              "threshold", "level", "binwidth", "within", "groups")) {
    attr(out, a) <- if (a == "participation") participation else attr(x, a)
  }
  out
}
