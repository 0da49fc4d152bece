#' Network bursts: stretches in which many channels burst or fire together
#'
#' Finds the stretches of a recording in which a large part of its channels take part,
#' by one of two rules, chosen by what `x` is.
#'
#' * From channel bursts (`x` the result of [detect_bursts()]): a network burst holds a
#'   stretch during which at least `min_channels` channels are in a burst at once (a burst
#'   counts from its first spike to its last, both included). The channel bursts that
#'   overlap such a stretch take part in it, and it runs from the first of their starts to
#'   the last of their ends; stretches that share a channel burst, or whose network bursts
#'   overlap, are one network burst. Its spikes are the spikes of the bursts taking part.
#'   This follows Pasquale et al. (2010), for whom a network burst is a sequence of
#'   closely spaced single-channel bursts across the array.
#' * From active channels (`x` a recording or a list of trains): the recording is cut into
#'   bins of `binwidth` from its start, and a network burst is a run of consecutive bins in
#'   each of which at least `min_channels` channels fire (the counts of [active_cells()]).
#'   It runs from the start of its first bin to the end of its last (at most the
#'   recording's end); its spikes are all the spikes in its bins.
#'
#' The threshold is `min_channels` if given, else the share `min_fraction` of every
#' channel of the recording, silent ones included: at least `min_fraction` times the
#' channels, rounded up. The defaults, bins of 100 ms and half of the channels, are a
#' common choice for cultured networks; the literature has no settled value.
#'
#' @param x Bursts from [detect_bursts()], or a recording or a list of trains.
#' @param min_channels The fewest channels that make a network burst: a positive whole
#'   number. Give it or `min_fraction`, not both.
#' @param min_fraction The smallest share of the channels that makes a network burst,
#'   above 0 and at most 1; used when `min_channels` is not given.
#' @param binwidth For trains: the width of a time bin, in seconds.
#' @param rec_time For trains: the recording's start and end, as in [detect_bursts()].
#' @return A data frame of class `brivane_network_bursts`, one row per network burst in
#'   order of time, with the columns `start`, `end`, `n_channels` (the channels taking
#'   part), `n_spikes` and `peak_fraction` (the largest share of the recording's channels
#'   in a burst, or active in one bin, at once). Each channel's part is the attribute
#'   `participation`: an integer matrix with one row per network burst and one column per
#'   channel of the recording, named after them, holding the channel's spikes in the
#'   network burst (0 for a channel that takes no part). Rows taken from the data frame
#'   (`nb[i, ]`) take their rows of the matrix with them. Further attributes: `channels`,
#'   `rec_time`, `rule` (`"bursts"` or `"active"`), `min_channels` (the threshold used)
#'   and, for the active-channel rule, `binwidth`.
#' @references
#' Pasquale V, Martinoia S, Chiappalone M (2010). A self-adapting approach for the
#' detection of bursts and network bursts in neuronal cultures. *Journal of
#' Computational Neuroscience* 29(1-2):213-229.
#' @seealso [detect_bursts()], [active_cells()].
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' # bins of 100 ms in which at least half of the channels fire
#' nb <- network_bursts(trains, rec_time = c(0, 600))
#' nb
#' # at least 20 channels in a burst at once
#' b <- detect_bursts(trains, rec_time = c(0, 600))
#' nb <- network_bursts(b, min_channels = 20)
#' head(nb)
#' # the channels that took part in the first
#' names(which(attr(nb, "participation")[1, ] > 0))
#' @export
network_bursts <- function(x, min_channels = NULL, min_fraction = 0.5, binwidth = 0.1,
                           rec_time = NULL) {
  from_bursts <- inherits(x, "brivane_bursts")
  if (from_bursts) {
    if (!missing(binwidth)) stop_input("`binwidth` applies to trains, not to bursts.")
    if (!missing(rec_time)) {
      stop_input("`rec_time` applies to trains; bursts keep the extent they were found in.")
    }
    channels <- attr(x, "channels")
    rec_time <- attr(x, "rec_time")
  } else {
    layout <- train_layout(x, rec_time, arg = "x")
    binwidth <- check_positive(binwidth, "binwidth")
    channels <- channel_names(layout)
    rec_time <- layout$rec_time
  }
  if (!is.null(min_channels)) {
    if (!missing(min_fraction)) stop_input("Give `min_channels` or `min_fraction`, not both.")
    threshold <- check_count(min_channels, "min_channels")
  } else {
    threshold <- max(1L, as.integer(ceiling(check_fraction(min_fraction, "min_fraction") *
                                              length(channels))))
  }
  found <- if (from_bursts) {
    bursts_together(x, channels, threshold)
  } else {
    channels_together(layout, threshold, binwidth)
  }
  new_network_bursts(found, channels, rec_time, if (from_bursts) "bursts" else "active",
                     threshold, if (from_bursts) NULL else binwidth)
}

# The network bursts' table from what bursts_together() or channels_together() found.
new_network_bursts <- function(found, channels, rec_time, rule, threshold, binwidth) {
  participation <- found$participation
  dimnames(participation) <- list(NULL, channels)
  structure(
    data.frame(start = found$start, end = found$end,
               n_channels = as.integer(rowSums(participation > 0L)),
               n_spikes = as.integer(rowSums(participation)),
               peak_fraction = found$peak / length(channels)),
    participation = participation, channels = channels, rec_time = rec_time,
    rule = rule, min_channels = threshold, binwidth = binwidth,
    class = c("brivane_network_bursts", "data.frame"))
}

# Network bursts from channel bursts: the stretches in which at least `threshold` of them
# are under way, grown to the bursts that overlap them.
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
  if (!cores) {
    return(list(start = numeric(), end = numeric(), peak = integer(),
                participation = matrix(0L, 0L, n)))
  }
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
  taking_part <- which(lo <= hi)
  lo <- lo[taking_part]
  hi <- hi[taking_part]
  # a burst that overlaps several cores joins them
  joins <- cumsum(tabulate(lo, cores) - tabulate(hi, cores))
  group <- cumsum(c(TRUE, joins[-cores] == 0L))
  member <- group[lo]
  start <- bursts$start[taking_part]
  end <- bursts$end[taking_part]
  span_start <- start[first_max(member, -start)]
  span_end <- end[first_max(member, end)]
  # groups whose spans overlap are one network burst; the spans start in group order
  groups <- length(span_start)
  merged <- cumsum(c(TRUE, span_start[-1L] > cummax(span_end)[-groups]))
  member <- merged[member]
  total <- merged[groups]
  cell <- (channel[taking_part] - 1L) * total + member
  spikes <- rowsum(bursts$n_spikes[taking_part], cell)
  participation <- integer(total * n)
  participation[as.integer(rownames(spikes))] <- as.integer(spikes)
  list(start = span_start[c(TRUE, diff(merged) != 0L)],
       end = group_max(span_end, merged), peak = group_max(peak, merged[group]),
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
  if (!total) {
    return(list(start = numeric(), end = numeric(), peak = integer(),
                participation = matrix(0L, 0L, n)))
  }
  busy <- which(counts >= threshold)
  run_of_bin <- integer(length(counts))
  run_of_bin[busy] <- findInterval(busy, runs$start)
  # each spike's bin, as the active-cell count places it, a part of the spikes at a time
  spikes <- layout$spikes
  blocks <- if (length(spikes)) seq(0, length(spikes) - 1, by = part_size) else numeric()
  taking_part <- lapply(blocks, function(from) {
    k <- seq.int(from + 1, min(from + part_size, length(spikes)))
    run <- run_of_bin[floor((spikes[k] - rec_time[1L]) / binwidth) + 1]
    inside <- which(run > 0L)
    list(position = k[inside], run = run[inside])
  })
  position <- unlist(lapply(taking_part, `[[`, "position"))
  run <- unlist(lapply(taking_part, `[[`, "run"))
  cell <- (spike_channel(position, layout) - 1L) * total + run
  list(start = active$breaks[runs$start],
       end = pmin(active$breaks[runs$end + 1L], rec_time[2L]),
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
  c(sprintf("Network bursts: %d, with at least %d of %d %s, %s to %s s", k,
            attr(x, "min_channels"), channels, rule, format(rec_time[1L], digits = 6),
            format(rec_time[2L], digits = 6)),
    if (k) utils::capture.output(print(utils::head(as.data.frame(unclass(x)), n), digits = 4)),
    if (k > n) sprintf("... and %d more", k - n))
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
                 min_channels = attr(object, "min_channels"), table = table),
            class = "summary.brivane_network_bursts")
}

#' @rdname network_burst_methods
#' @export
print.summary.brivane_network_bursts <- function(x, ...) {
  cat(sprintf("%d network burst%s (%s per minute), at least %d of %d channels each, %s to %s s\n",
              x$count, if (x$count == 1L) "" else "s", format(x$per_minute, digits = 3),
              x$min_channels, x$channels, format(x$rec_time[1L], digits = 6),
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
  for (a in c("channels", "rec_time", "rule", "min_channels", "binwidth")) attr(out, a) <- NULL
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
    main <- sprintf("Network bursts: %d, at least %d of %d channels", nrow(x),
                    attr(x, "min_channels"), channels)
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
              "binwidth")) {
    attr(out, a) <- if (a == "participation") participation else attr(x, a)
  }
  out
}
