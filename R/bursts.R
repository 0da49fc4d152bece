#' Bursts of every channel
#'
#' Finds the bursts of each channel of a recording: stretches of closely spaced spikes,
#' by one of three methods. Every method works on the intervals between consecutive
#' spikes of a channel, all channels at once, so its cost grows with the number of spikes
#' and not with the number of channels or the length of the recording.
#'
#' @section Max-interval method (`"max_interval"`):
#' The five-parameter method described in the NeuroExplorer manual (Nex Technologies,
#' 2011, section 2.24), in three steps:
#' 1. Find: a burst begins at the first interval of at most `max_begin_isi`, and goes on
#'    while the intervals are at most `max_end_isi`; the first longer interval ends it.
#' 2. Merge: bursts of a channel less than `min_ibi` apart (from the end of one to the
#'    start of the next) become one, the spikes between them included.
#' 3. Remove: bursts shorter than `min_duration` or of fewer than `min_spikes` spikes are
#'    dropped.
#'
#' Defaults: `max_begin_isi = 0.17`, `max_end_isi = 0.3`, `min_ibi = 0.2`,
#' `min_duration = 0.01` (seconds) and `min_spikes = 3`: the values used for this method
#' on cultured networks recorded with multi-electrode arrays in the comparison of burst
#' detectors by Cotterill et al. (2016). `max_begin_isi` may not exceed `max_end_isi`.
#' A burst ends at an interval longer than `max_end_isi`, so the merge step changes
#' something only when `min_ibi` is larger than `max_end_isi`; with these defaults it is
#' not.
#'
#' @section Log-ISI method (`"log_isi"`):
#' The method of Pasquale et al. (2010). For each channel, the intervals are counted in a
#' histogram of their decimal logarithm, `bins_per_decade` bins to a factor of ten,
#' smoothed by a running mean over `smooth` bins (1: not smoothed); the bins are counted
#' from an interval of 1, so that bin `j` holds the intervals from `10^(j / bins_per_decade)`
#' up to the next bin's. A peak is a bin, or a run of equal bins (a plateau), higher than
#' the bins on either side; a plateau stands at its middle bin, the lower of the two
#' middle bins when it has an even number. The intra-burst peak is the highest peak with a
#' bin centred at an interval of at most `cutoff` (100 ms by default, the value of the
#' paper); a plateau that straddles the cutoff counts, and stands at its middle bin or at
#' its last bin at or below the cutoff, whichever comes first, so that a tie of two bins
#' on either side of the cutoff does not leave the channel without bursts. Each later
#' peak, up to the inter-burst peak (the highest peak after the intra-burst one), is tried
#' in turn: with the lowest point between the two peaks, the void parameter is
#' `1 - low / sqrt(peak1 * peak2)`; the first minimum whose void parameter reaches
#' `void_threshold` (0.7, the paper's value) sets the channel's threshold interval, the
#' interval at the centre of its bin. A minimum beyond the inter-burst peak lies in the
#' tail of the intervals between bursts, where a lone interval makes a peak of its own
#' and any empty bin before it a void parameter of 1; it separates no burst mode from
#' another, and is not taken (unsmoothed, it gave thresholds of several seconds and
#' "bursts" of minutes).
#'
#' * A threshold of at most `cutoff`: a burst is a run of at least `min_spikes` spikes
#'   whose intervals are all at most the threshold.
#' * A threshold above `cutoff`: the paper uses the cutoff to find the cores of the
#'   bursts and the threshold only to extend them. Cores are found as above with `cutoff`
#'   as the threshold, then each is extended at both ends over the intervals of at most
#'   the threshold; cores that their extensions join become one burst. The threshold can
#'   lie no further out than the inter-burst peak (see above).
#' * No minimum qualifies (the histogram has no clear valley after the intra-burst peak):
#'   `cutoff` is the threshold, as the paper does when no threshold interval is found.
#'   `cutoff` is the longest interval the method ever admits inside a burst core, so
#'   without a valley the cores alone are the bursts.
#' * No peak at or below `cutoff`: the channel shows no burst mode and has no bursts.
#'
#' `smooth` from 3 to 7 bins is the range the benchmarks check (BENCHMARKS.md, "Burst
#' quality on planted bursts", which gives each method's precision and recall); a value
#' outside it works, with a warning: unsmoothed, a peak of a few intervals can set the
#' threshold (on the example recording, thresholds of 9 ms where the smoothed histograms
#' give 56 ms or more). Each channel's
#' threshold (`NA` for a channel without an intra-burst peak) is the attribute
#' `isi_threshold` of the result. `min_spikes` is 3 by default, the fewest that make two
#' intervals; descriptions of the method use 3 to 5. Intervals of 0 (spikes at the same
#' time) have no logarithm and are left out of the histogram; within a channel's bursts
#' they count as any interval below the threshold.
#'
#' @section Poisson surprise method (`"poisson_surprise"`):
#' The method of Legendy and Salcman (1985), in the steps of the NeuroExplorer manual.
#' The surprise of `n` spikes from time `t1` to time `t2` is `-log10(P)`, where `P` is the
#' probability that a Poisson process at the channel's mean rate (its spikes divided by
#' the recording's duration) fires at least `n` spikes in `t2 - t1`.
#' 1. A burst is seeded by two consecutive intervals each shorter than half the channel's
#'    mean interval (three spikes).
#' 2. It is extended forward, spike by spike, while the intervals are at most the mean
#'    interval; it ends at the spike where the surprise was largest (the first such
#'    spike).
#' 3. Its front is then moved forward to the spike where the surprise of the burst is
#'    largest (the first such spike: the longest of equal bursts).
#' 4. It is a burst if its surprise is at least `min_surprise` and it holds at least
#'    `min_spikes` spikes. Either way the search for the next seed resumes after its last
#'    spike.
#'
#' Spikes at the same time: a Poisson process never fires two spikes at once, so the
#' surprise of spikes that all fall at one time would be infinite; it is taken as 0, and
#' such spikes never end the search of steps 2 and 3 by themselves. A burst's first and
#' last spikes take in the spikes at the same time as each (its surprise is that of all
#' its spikes).
#'
#' Defaults: `min_surprise = 10`, the threshold usually attributed to Legendy and Salcman
#' (1985), and `min_spikes = 3`, the spikes of a seed. The surprise of each burst is the
#' column `surprise` of the result.
#'
#' Within a stretch of intervals all at most the mean interval, each seed's forward search
#' reads the rest of the stretch; a stretch that holds several candidate bursts is read
#' once for each of them. On recordings whose stretches hold few candidates, as in the
#' benchmarks, this keeps the cost linear in the spikes.
#'
#' @section Limits and conventions:
#' Every "largest" parameter is inclusive (an interval of exactly `max_end_isi` continues
#' a burst) and every "smallest" one too (a burst of exactly `min_duration` is kept; two
#' bursts exactly `min_ibi` apart stay apart). Bursts never span two channels.
#'
#' Spikes at the same time (intervals of 0) are never split: a burst that holds one of
#' them holds them all. A burst lasts longer than 0: spikes that all fall at one time are
#' not a burst, by any method and with any parameters (`min_duration = 0` included), so a
#' channel whose spikes all fall at one time has none.
#'
#' @param x A recording, or a list of trains (numeric vectors of spike times in seconds,
#'   one per channel, named after the channels).
#' @param method The method: `"max_interval"` (the default), `"log_isi"` or
#'   `"poisson_surprise"`.
#' @param params The method's parameters, a named list (see the sections above); those
#'   not given take their defaults. A parameter of another method is refused. Every
#'   duration and interval is in seconds.
#' @param rec_time The recording's start and end, `c(start, end)`, in seconds: by default the
#'   recording's own, or for a list of trains from its first to its last spike. Its
#'   duration sets the rates of the summary and of the Poisson surprise method.
#' @return A data frame of class `brivane_bursts` with one row per burst, in order of
#'   channel and then of time, and the columns `channel` (the channel's name), `start` and
#'   `end` (the times of its first and last spike), `n_spikes`, `duration` (`end -
#'   start`), `mean_isi` (the mean interval within the burst), `ibi` (the interval from
#'   the end of the channel's previous burst; `NA` for a channel's first) and, for the
#'   Poisson surprise method, `surprise`. Its attributes keep what the summary and
#'   [burst_overlap()] need: `channels` (every channel's name, those without bursts
#'   included), `spike_counts` (each channel's spikes), `rec_time`, `method` and `params`
#'   (every parameter's value). See [summary.brivane_bursts()] and
#'   [plot.brivane_bursts()].
#' @param ... The method's parameters as separate arguments, as earlier releases took
#'   them: they still work, with a warning; give them in `params`.
#' @references
#' Cotterill E, Charlesworth P, Thomas CW, Paulsen O, Eglen SJ (2016). A comparison of
#' computational methods for detecting bursts in neuronal spike trains and their
#' application to human stem cell-derived neuronal networks. *Journal of
#' Neurophysiology* 116(2):306-321.
#'
#' Legendy CR, Salcman M (1985). Bursts and recurrences of bursts in the spike trains of
#' spontaneously active striate cortex neurons. *Journal of Neurophysiology*
#' 53(4):926-939.
#'
#' Nex Technologies (2011). *NeuroExplorer Manual*, revision 4.095, section 2.24, Burst
#' Analysis.
#'
#' Pasquale V, Martinoia S, Chiappalone M (2010). A self-adapting approach for the
#' detection of bursts and network bursts in neuronal cultures. *Journal of
#' Computational Neuroscience* 29(1-2):213-229.
#' @seealso [network_bursts()] for bursts across channels, [burst_overlap()] for the
#'   overlap of every pair of channels' bursts.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' b <- detect_bursts(trains, rec_time = c(0, 600))
#' b
#' summary(b)
#' plot(b, trains, window = c(0, 60))
#'
#' # the same channels by the other methods, with a parameter of each changed
#' nrow(detect_bursts(trains, "log_isi", params = list(cutoff = 0.05), rec_time = c(0, 600)))
#' s <- detect_bursts(trains, "poisson_surprise", params = list(min_surprise = 5),
#'                    rec_time = c(0, 600))
#' summary(s$surprise)
#' @export
detect_bursts <- function(x, method = c("max_interval", "log_isi", "poisson_surprise"),
                          params = list(), rec_time = NULL, ...) {
  method <- check_method(method)
  params <- burst_params(method, method_params(params, list(...), "detect_bursts()"))
  layout <- train_layout(x, rec_time, arg = "x")
  find <- switch(method, max_interval = max_interval_bursts, log_isi = log_isi_bursts,
                 poisson_surprise = poisson_surprise_bursts)
  new_bursts(layout, lasting(in_parts(layout, find, params), layout$spikes), method, params)
}

# The bursts that last longer than 0: one whose spikes all fall at one time is dropped,
# whatever the method found.
lasting <- function(found, spikes) {
  keep <- spikes[found$last] > spikes[found$first]
  for (f in intersect(names(found), c("first", "last", "surprise"))) {
    found[[f]] <- found[[f]][keep]
  }
  found
}

# The methods' parameters, their defaults and their checks.
burst_methods <- list(
  max_interval = list(max_begin_isi = 0.17, max_end_isi = 0.3, min_ibi = 0.2,
                      min_duration = 0.01, min_spikes = 3L),
  log_isi = list(cutoff = 0.1, void_threshold = 0.7, min_spikes = 3L, bins_per_decade = 10L,
                 smooth = 3L),
  poisson_surprise = list(min_surprise = 10, min_spikes = 3L)
)

check_method <- function(method) {
  choices <- names(burst_methods)
  if (identical(method, choices)) return(choices[1L])
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
      !method %in% choices) {
    stop_input("`method` must be one of %s, not %s.",
               paste0("\"", choices, "\"", collapse = ", "),
               if (is.character(method) && length(method) == 1L) sprintf("\"%s\"", method)
               else shown(method))
  }
  method
}

# A method's parameters from `params`, and from `dots` (the `...` of `fun`), where
# earlier releases took them: those still work, with a warning that says where they go.
method_params <- function(params, dots, fun, arg = "params") {
  if (!is.list(params) || (length(params) && (is.null(names(params)) ||
                                               !all(nzchar(names(params)))))) {
    stop_input("`%s` must be a named list of the method's parameters, such as `%s = list(min_spikes = 5)`, not %s.",
               arg, arg, describe(params))
  }
  if (length(dots)) {
    if (is.null(names(dots)) || !all(nzchar(names(dots)))) {
      stop_input("%s takes the method's parameters by name, in `params = list(...)`.", fun)
    }
    warning(structure(class = c("brivane_deprecated", "deprecatedWarning", "warning",
                                "condition"),
                      list(message = sprintf("Method parameters in the `...` of %s are deprecated: give them as `%s = list(%s)`.",
                                             fun, arg, paste(names(dots), "= ...", collapse = ", ")),
                           call = NULL)))
    twice <- intersect(names(dots), names(params))
    if (length(twice)) stop_input("`%s` is given both in `params` and on its own.", twice[1L])
    params <- c(params, dots)
  }
  params
}

# The parameters given, checked, with the defaults for the rest.
burst_params <- function(method, given) {
  defaults <- burst_methods[[method]]
  nm <- names(given)
  if (length(given) && (is.null(nm) || any(!nzchar(nm)))) {
    stop_input("The parameters of the %s method must be given by name (%s).", method,
               paste0("`", names(defaults), "`", collapse = ", "))
  }
  unknown <- setdiff(nm, names(defaults))
  if (length(unknown)) {
    stop_input("`%s` is not a parameter of the %s method; its parameters are %s.",
               unknown[1L], method, paste0("`", names(defaults), "`", collapse = ", "))
  }
  if (anyDuplicated(nm)) stop_input("`%s` is given twice.", nm[anyDuplicated(nm)])
  params <- defaults
  params[nm] <- given
  for (name in names(params)) {
    value <- params[[name]]
    params[[name]] <- switch(name,
      min_spikes = check_min_spikes(value),
      bins_per_decade = check_count(value, name),
      smooth = check_smooth(value),
      void_threshold = check_fraction(value, name),
      min_duration = check_non_negative(value, name),
      min_ibi = check_non_negative(value, name),
      min_surprise = check_non_negative(value, name),
      check_positive(value, name)
    )
  }
  if (method == "max_interval" && params$max_begin_isi > params$max_end_isi) {
    stop_input("`max_begin_isi` (%s) must not exceed `max_end_isi` (%s): a burst could not go on past its first interval.",
               shown(params$max_begin_isi), shown(params$max_end_isi))
  }
  params
}

check_min_spikes <- function(x) {
  x <- check_count(x, "min_spikes")
  if (x < 2L) stop_input("`min_spikes` must be at least 2, not %d.", x)
  x
}

# The smoothing widths whose thresholds the benchmarks of planted bursts have checked.
tested_smooth <- c(3L, 7L)

check_smooth <- function(x) {
  x <- check_count(x, "smooth")
  if (x %% 2L == 0L) stop_input("`smooth` must be an odd number of bins, not %d.", x)
  if (x < tested_smooth[1L] || x > tested_smooth[2L]) {
    warning(sprintf("`smooth` = %d is outside the tested range, %d to %d bins: %s.", x,
                    tested_smooth[1L], tested_smooth[2L],
                    if (x < tested_smooth[1L]) {
                      "a histogram smoothed less has peaks of a few intervals, and the valley of one of them may set the threshold"
                    } else {
                      "a histogram smoothed more may lose the valley between the peaks"
                    }), call. = FALSE)
  }
  x
}

check_fraction <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 || x > 1) {
    stop_input("`%s` must be a number above 0 and at most 1, not %s.", arg, shown(x))
  }
  as.double(x)
}

check_non_negative <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x < 0) {
    stop_input("`%s` must be a finite number of at least 0, not %s.", arg, shown(x))
  }
  as.double(x)
}

# The bursts as a data frame, from the positions of their first and last spikes in the
# layout's spike vector (in order of position) and, for some methods, more columns.
new_bursts <- function(layout, found, method, params) {
  spikes <- layout$spikes
  first <- found$first
  last <- found$last
  channels <- channel_names(layout)
  ch <- spike_channel(first, layout)
  start <- spikes[first]
  end <- spikes[last]
  n <- last - first + 1L
  k <- length(first)
  previous_end <- c(NA_real_, end[-k])[seq_len(k)]
  previous_end[c(TRUE, ch[-1L] != ch[-k])[seq_len(k)]] <- NA_real_
  bursts <- data.frame(channel = channels[ch], start = start, end = end, n_spikes = n,
                       duration = end - start, mean_isi = (end - start) / (n - 1L),
                       ibi = start - previous_end, stringsAsFactors = FALSE)
  if (!is.null(found$surprise)) bursts$surprise <- found$surprise
  structure(bursts, channels = channels,
            spike_counts = stats::setNames(layout$counts, channels),
            rec_time = layout$rec_time, method = method, params = params,
            isi_threshold = if (!is.null(found$threshold)) {
              stats::setNames(found$threshold, channels)
            },
            class = c("brivane_bursts", "data.frame"))
}

# The channels' names: the layout's, or their positions where it has none.
channel_names <- function(layout) {
  nm <- layout$names
  positions <- as.character(seq_len(layout$n))
  if (is.null(nm)) return(positions)
  missing <- is.na(nm) | !nzchar(nm)
  nm[missing] <- positions[missing]
  nm
}

# The channel of each spike position (1-based) of the layout's spike vector: a channel
# without spikes starts where the next one does, so the last start at or before a
# position is that of the spike's own channel.
spike_channel <- function(positions, layout) {
  findInterval(positions, layout$first + 1L)
}

# Every method works channel by channel, so the channels are taken a part at a time:
# parts of whole channels, of about `part_size` spikes each (a longer channel is a part
# of its own). A part's intervals and flags then stay in the processor's caches, and no
# vector of the whole recording's length is made but the layout's own. `find` returns the
# first and last spike of each burst as positions in the part's spike vector, and maybe
# more: a value per burst, and `threshold`, a value per channel.
part_size <- 2^19

in_parts <- function(layout, find, params) {
  if (length(layout$spikes) <= part_size) return(find(layout, params))
  part <- layout$first %/% part_size
  from <- which(c(TRUE, part[-1L] != part[-layout$n]))
  to <- c(from[-1L] - 1L, layout$n)
  found <- lapply(seq_along(from), function(k) {
    cells <- from[k]:to[k]
    part <- find(new_layout(layout$trains[cells], layout$rec_time), params)
    part$first <- part$first + layout$first[from[k]]
    part$last <- part$last + layout$first[from[k]]
    part
  })
  fields <- names(found[[1L]])
  stats::setNames(lapply(fields, function(f) unlist(lapply(found, `[[`, f))), fields)
}

# The intervals between consecutive spikes of the spike vector; the interval from a
# channel's last spike to the next channel's first is infinite, so that no run of short
# intervals crosses from one channel into the next.
spike_intervals <- function(layout) {
  spikes <- layout$spikes
  n <- length(spikes)
  if (n < 2L) return(numeric())
  isi <- spikes[2:n] - spikes[1:(n - 1L)]
  last <- (layout$first + layout$counts)[layout$counts > 0L]
  isi[last[last < n]] <- Inf
  isi
}

# A value per channel, repeated for each of its intervals (the infinite one after its
# last spike included).
per_interval <- function(value, layout) {
  n <- length(layout$spikes)
  rep.int(value, layout$counts)[seq_len(max(n - 1L, 0L))]
}

# The runs of TRUE in `ok`: the positions of their first and last elements.
true_runs <- function(ok) {
  w <- which(ok)
  k <- length(w)
  if (!k) return(list(start = integer(), end = integer()))
  gap <- if (k > 1L) which(w[2:k] != w[1:(k - 1L)] + 1L) else integer()
  list(start = w[c(1L, gap + 1L)], end = w[c(gap, k)])
}

# The first element of each run of equal values.
run_heads <- function(x) {
  k <- length(x)
  if (k < 2L) return(rep(TRUE, k))
  c(TRUE, x[2:k] != x[1:(k - 1L)])
}

# Max-interval ----

max_interval_bursts <- function(layout, p) {
  spikes <- layout$spikes
  isi <- spike_intervals(layout)
  runs <- true_runs(isi <= p$max_end_isi)
  begins <- which(isi <= p$max_begin_isi)
  # the first beginning interval at or after each run's start, if it lies in the run
  k <- findInterval(runs$start - 0.5, begins) + 1L
  inside <- k <= length(begins)
  inside[inside] <- begins[k[inside]] <= runs$end[inside]
  first <- begins[k[inside]]
  last <- runs$end[inside] + 1L

  m <- length(first)
  if (m > 1L) {
    ch <- spike_channel(first, layout)
    joined <- ch[-1L] == ch[-m] & spikes[first[-1L]] - spikes[last[-m]] < p$min_ibi
    first <- first[c(TRUE, !joined)]
    last <- last[c(!joined, TRUE)]
  }
  kept <- last - first + 1L >= p$min_spikes & spikes[last] - spikes[first] >= p$min_duration
  list(first = first[kept], last = last[kept])
}

# Log-ISI ----

log_isi_bursts <- function(layout, p) {
  isi <- spike_intervals(layout)
  threshold <- log_isi_thresholds(isi, layout, p)
  core <- pmin(threshold, p$cutoff)
  core[is.na(core)] <- -Inf
  extended <- pmax(core, threshold, na.rm = TRUE)
  cores <- true_runs(isi <= per_interval(core, layout))
  cores <- cores$start[cores$end - cores$start + 2L >= p$min_spikes]
  runs <- true_runs(isi <= per_interval(extended, layout))
  # every core lies in one run of the extended threshold; the runs that hold one are bursts
  holding <- findInterval(cores, runs$start)
  holding <- holding[run_heads(holding)]
  list(first = runs$start[holding], last = runs$end[holding] + 1L, threshold = threshold)
}

# Each channel's threshold interval, from the histogram of its log intervals (NA where
# the histogram has no peak at or below the cutoff). The bins are numbered from an
# interval of 1 (bin j holds the log intervals from j to j + 1 bins' width), so a bin and
# its centre are the same whichever channels are counted together.
log_isi_thresholds <- function(isi, layout, p) {
  n <- layout$n
  threshold <- rep(NA_real_, n)
  ch <- rep.int(seq_len(n), pmax(layout$counts - 1L, 0L))
  x <- isi[is.finite(isi)]
  # an interval of 0 has no log and no bin
  positive <- x > 0
  if (!any(positive)) return(threshold)
  per_decade <- p$bins_per_decade
  bin <- floor(log10(x[positive]) * per_decade)
  lowest <- min(bin)
  nbins <- max(bin) - lowest + 1
  if (nbins * n > int_max) {
    stop_input("The intervals span %.0f bins of the log-interval histogram, too many for %d channels: give fewer `bins_per_decade`.",
               nbins, n)
  }
  counts <- matrix(tabulate((ch[positive] - 1L) * nbins + (bin - lowest + 1), nbins * n),
                   nbins, n)
  smoothed <- running_mean(counts, p$smooth)
  centres <- (lowest + seq_len(nbins) - 0.5) / per_decade
  below <- sum(centres <= log10(p$cutoff))
  for (k in which(layout$counts > 1L)) {
    threshold[k] <- valley_threshold(smoothed[, k], centres, below, p)
  }
  threshold
}

# The running mean over `width` bins of every column, the bins beyond the ends taken as 0.
running_mean <- function(m, width) {
  if (width == 1L) return(m)
  half <- (width - 1L) %/% 2L
  nbins <- nrow(m)
  padded <- rbind(matrix(0, half, ncol(m)), m, matrix(0, half, ncol(m)))
  total <- matrix(0, nbins, ncol(m))
  for (shift in 0:(2L * half)) total <- total + padded[shift + seq_len(nbins), , drop = FALSE]
  total / width
}

# The threshold of one channel's smoothed histogram `h`: the interval at the first
# minimum after the intra-burst peak (the highest peak with a bin among the first `below`)
# whose void parameter against a later peak, up to the inter-burst peak (the highest
# later one), reaches the threshold; the cutoff if none does; NA without such a peak.
valley_threshold <- function(h, centres, below, p) {
  peaks <- histogram_peaks(h)
  # a plateau that reaches down to the cutoff's bins is an intra-burst peak, at its middle
  # bin or the last bin at or below the cutoff, whichever comes first
  intra <- which(peaks$first <= below)
  if (!length(intra)) return(NA_real_)
  intra <- intra[which.max(h[peaks$at[intra]])]
  from <- min(peaks$at[intra], below)
  later <- peaks$at[-seq_len(intra)]
  # a minimum beyond the inter-burst peak lies in the tail of the inter-burst intervals
  # and separates nothing
  if (length(later)) later <- later[seq_len(which.max(h[later]))]
  for (to in later) {
    between <- from:to
    low <- between[which.min(h[between])]
    void <- 1 - h[low] / sqrt(h[from] * h[to])
    if (void >= p$void_threshold) return(10^centres[low])
  }
  p$cutoff
}

# The peaks of a histogram: runs of equal bins (one bin, or a plateau) higher than their
# neighbours on both sides. Each peak's `first` and `last` bin, and the bin it stands at,
# `at`: its middle bin, the lower of the two middle ones of a plateau of even length.
histogram_peaks <- function(h) {
  runs <- rle(h)
  v <- runs$values
  k <- length(v)
  up <- v > c(0, v[-k])
  down <- v > c(v[-1L], 0)
  top <- which(up & down & v > 0)
  last <- cumsum(runs$lengths)[top]
  first <- last - runs$lengths[top] + 1L
  list(first = first, last = last, at = first + (runs$lengths[top] - 1L) %/% 2L)
}

# Poisson surprise ----

poisson_surprise_bursts <- function(layout, p) {
  spikes <- layout$spikes
  n <- length(spikes)
  none <- list(first = integer(), last = integer(), surprise = numeric())
  if (n < 3L) return(none)
  isi <- spike_intervals(layout)
  rate <- layout$counts / (layout$rec_time[2L] - layout$rec_time[1L])
  mean_isi <- per_interval(1 / rate, layout)
  runs <- true_runs(isi <= mean_isi)
  short <- isi < mean_isi / 2
  seeds <- which(short[1:(n - 2L)] & short[2:(n - 1L)])
  if (!length(seeds)) return(none)
  # The first and last spike at the time of each spike (intervals of 0 lie within a
  # channel: the interval between channels is infinite).
  instant <- cumsum(c(TRUE, isi != 0))
  instant_last <- cumsum(tabulate(instant))
  instant_first <- instant_last - tabulate(instant) + 1L
  span_surprise <- function(from, to, rate) {
    s <- surprise(to - from + 1L, rate * (spikes[to] - spikes[from]))
    s[spikes[to] == spikes[from]] <- 0
    s
  }

  # The runs that hold a seed, all searched together from their starts; the search of a
  # run resumes after each candidate's last spike, while a seed may remain in the run.
  holding <- findInterval(seeds, runs$start)
  holding <- holding[run_heads(holding)]
  from <- runs$start[holding]
  last <- runs$end[holding] + 1L
  hopeful <- could_surprise(from, last, spikes, rate[spike_channel(from, layout)],
                            p$min_surprise)
  from <- from[hopeful]
  last <- last[hopeful]
  found <- list()
  while (length(from)) {
    k <- findInterval(from - 0.5, seeds) + 1L
    seeded <- k <= length(seeds)
    seeded[seeded] <- seeds[k[seeded]] + 2L <= last[seeded]
    seed <- seeds[k[seeded]]
    last <- last[seeded]
    if (!length(seed)) break
    channel_rate <- rate[spike_channel(seed, layout)]

    # forward: every end from the seed's third spike to the run's last
    forward <- spans(seed, last - seed - 1L, from_end = FALSE)
    s <- span_surprise(forward$from, forward$to, channel_rate[forward$group])
    end <- instant_last[instant[forward$to[first_max(forward$group, s)]]]
    # backward: every start from the seed's first spike to two before the end
    backward <- spans(end, end - seed - 1L, from_end = TRUE)
    s <- span_surprise(backward$from, backward$to, channel_rate[backward$group])
    start <- instant_first[instant[backward$from[first_max(backward$group, s)]]]
    s <- span_surprise(start, end, channel_rate)
    accepted <- s >= p$min_surprise & end - start + 1L >= p$min_spikes
    found[[length(found) + 1L]] <- list(first = start[accepted], last = end[accepted],
                                        surprise = s[accepted])
    from <- end + 1L
    more <- from + 2L <= last
    from <- from[more]
    last <- last[more]
  }
  field <- function(f, empty) c(empty, unlist(lapply(found, `[[`, f)))
  first <- field("first", integer())
  o <- order(first)
  list(first = first[o], last = field("last", integer())[o],
       surprise = field("surprise", numeric())[o])
}

# Whether the run of spikes from `from` to `last` could hold a burst of `min_surprise`:
# every span the search tries in it holds at most all of its spikes and lasts at least as
# long as its shortest three consecutive spikes, and the surprise grows with the spikes
# and falls with the time. Runs that cannot are not searched; the search of one run does
# not depend on another's, so the bursts are the same. (The margin keeps a run whose
# bound comes out a rounding error below `min_surprise`.)
could_surprise <- function(from, last, spikes, rate, min_surprise) {
  if (min_surprise == 0) return(rep(TRUE, length(from)))
  three <- spans(from, last - from - 1L, from_end = FALSE)
  shortest <- spikes[three$to] - spikes[three$to - 2L]
  shortest <- shortest[first_max(three$group, -shortest)]
  surprise(last - from + 1L, rate * shortest) >= min_surprise * (1 - 1e-9)
}

# The spans tried for each anchor, in order, `count` of them: forward, from the anchor
# (a seed's first spike) to each spike from two after it on; backward, to the anchor (a
# burst's last spike) from each of the `count` spikes that end two before it.
spans <- function(anchor, count, from_end) {
  group <- rep.int(seq_along(anchor), count)
  step <- sequence(count)
  if (!from_end) {
    from <- anchor[group]
    list(group = group, from = from, to = from + 1L + step)
  } else {
    to <- anchor[group]
    list(group = group, from = to - count[group] - 2L + step, to = to)
  }
}

# The surprise of `n` spikes where a Poisson process expects `lambda`: -log10 of the
# probability of at least `n`.
surprise <- function(n, lambda) {
  -stats::ppois(n - 1L, lambda, lower.tail = FALSE, log.p = TRUE) / log(10)
}

# The position of each group's largest value, the first of equal ones, in order of group.
first_max <- function(group, value) {
  o <- order(group, -value, method = "radix")
  o[run_heads(group[o])]
}

# Methods ----

#' Summarise, print and plot bursts
#'
#' `summary()` describes the bursts of a recording in a few lines however many channels it
#' has: how many channels burst, and the distribution over the channels with bursts of
#' their bursts per minute, and over the bursts of their durations and spikes. The table
#' of one row per channel of the recording, those without bursts included, is
#' `summary(x, per_channel = TRUE)` or `as.data.frame(summary(x))`: each channel's spikes,
#' its bursts, its bursts per minute of the recording, the share of its spikes that lie in
#' bursts, and the mean duration and mean number of spikes of its bursts (`NA` without
#' bursts). `format()` and `print()` show how many bursts were found and the first of them;
#' `as.data.frame()` gives the bursts as a plain data frame. `plot()` draws one row per
#' channel, each burst as a bar from its first to its last spike, and the spikes of
#' `trains` over them.
#'
#' @param object,x Bursts, as [detect_bursts()] returns them, or their summary.
#' @param per_channel `TRUE` for the table of one row per channel instead of the summary.
#' @param trains The recording or list of trains the bursts were found in, to draw the
#'   spikes; `NULL` draws the bursts alone.
#' @param window The stretch of time drawn: `c(start, end)` in seconds, or one number, the
#'   length of the stretch with the most bursts; by default the whole recording. (`xlim`,
#'   its old name, still works, with a warning.)
#' @param main The title; by default the method and the number of bursts.
#' @param col The colour of the burst bars.
#' @param n The number of bursts printed.
#' @param row.names,optional Not used.
#' @param ... `plot()`: graphical parameters (see [graphics::par()]), passed to
#'   [plot.default()]; any other argument is an error. Other methods: not used.
#' @return `summary()`: a list of class `summary.brivane_bursts` with `method`,
#'   `rec_time`, `channels`, `with_bursts` (channels with a burst), `bursts`, `table` (a
#'   data frame of the quantiles of the bursts per minute of the channels with bursts, of
#'   the bursts' durations and of their spikes) and `per_channel`; with `per_channel =
#'   TRUE`, the per-channel data frame with the columns `channel`, `n_spikes`, `n_bursts`,
#'   `bursts_per_min`, `share_in_bursts`, `mean_duration` and `mean_spikes`. `format()`:
#'   lines of text. `print()` and `plot()`: `x`, invisibly.
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' b <- detect_bursts(trains, rec_time = c(0, 600))
#' print(b, n = 3)
#' summary(b)
#' s <- summary(b, per_channel = TRUE)
#' s[order(s$bursts_per_min, decreasing = TRUE)[1:5], ]
#' plot(b, trains, window = c(100, 160))
#' @name brivane_bursts
NULL

# One row per channel of the recording the bursts were found in, those without bursts
# included: its spikes, bursts, bursts per minute, share of spikes in bursts and the mean
# duration and spikes of its bursts.
burst_channels <- function(bursts) {
  channels <- attr(bursts, "channels")
  counts <- as.vector(attr(bursts, "spike_counts"))
  rec_time <- attr(bursts, "rec_time")
  by_channel <- factor(match(bursts$channel, channels), levels = seq_along(channels))
  per_channel <- function(v, f) as.vector(tapply(v, by_channel, f))
  n_bursts <- tabulate(as.integer(by_channel), length(channels))
  in_bursts <- per_channel(bursts$n_spikes, sum)
  in_bursts[is.na(in_bursts)] <- 0L
  share <- in_bursts / counts
  share[counts == 0L] <- NA_real_
  data.frame(channel = channels, n_spikes = counts, n_bursts = n_bursts,
             bursts_per_min = n_bursts / ((rec_time[2L] - rec_time[1L]) / 60),
             share_in_bursts = share, mean_duration = per_channel(bursts$duration, mean),
             mean_spikes = per_channel(bursts$n_spikes, mean), stringsAsFactors = FALSE)
}

#' @rdname brivane_bursts
#' @export
summary.brivane_bursts <- function(object, per_channel = FALSE, ...) {
  channels <- burst_channels(object)
  if (check_flag(per_channel, "per_channel")) return(channels)
  bursting <- channels$n_bursts > 0L
  spread <- function(v) {
    if (!length(v)) return(rep(NA_real_, 6L))
    q <- stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
    c(q[1:3], mean(v), q[4:5])
  }
  table <- data.frame(
    measure = c("bursts per minute (channels with bursts)", "burst duration (s)",
                "spikes per burst", "share of spikes in bursts (channels with bursts)"),
    rbind(spread(channels$bursts_per_min[bursting]), spread(object$duration),
          spread(object$n_spikes), spread(channels$share_in_bursts[bursting])),
    stringsAsFactors = FALSE)
  names(table)[-1L] <- c("min", "q25", "median", "mean", "q75", "max")
  structure(list(method = attr(object, "method"), rec_time = attr(object, "rec_time"),
                 channels = nrow(channels), with_bursts = sum(bursting),
                 bursts = nrow(object), table = table, per_channel = channels),
            class = "summary.brivane_bursts")
}

#' @rdname brivane_bursts
#' @export
format.summary.brivane_bursts <- function(x, ...) {
  rec_time <- x$rec_time
  table <- x$table
  table[-1L] <- lapply(table[-1L], signif, digits = 3)
  c(sprintf("Bursts by the %s method, %s min from %s to %s s: %s in %d of %d channels",
            method_label(x$method), format((rec_time[2L] - rec_time[1L]) / 60, digits = 4),
            format(rec_time[1L], digits = 6), format(rec_time[2L], digits = 6),
            format(x$bursts, big.mark = ","), x$with_bursts, x$channels),
    if (x$bursts) utils::capture.output(print(table, row.names = FALSE)),
    "One row per channel: summary(x, per_channel = TRUE).")
}

#' @rdname brivane_bursts
#' @export
print.summary.brivane_bursts <- function(x, ...) {
  cat(format(x), sep = "\n")
  invisible(x)
}

#' @rdname brivane_bursts
#' @export
as.data.frame.summary.brivane_bursts <- function(x, row.names = NULL, optional = FALSE, ...) {
  x$per_channel
}

#' @rdname brivane_bursts
#' @export
format.brivane_bursts <- function(x, n = 10L, ...) {
  n <- check_count(n, "n")
  channels <- attr(x, "channels")
  rec_time <- attr(x, "rec_time")
  k <- nrow(x)
  c(sprintf("Bursts by the %s method: %d in %d of %d channels, %s to %s s",
            method_label(attr(x, "method")), k, length(unique(x$channel)),
            length(channels), format(rec_time[1L], digits = 6),
            format(rec_time[2L], digits = 6)),
    if (k) utils::capture.output(print(utils::head(as.data.frame(x), n), digits = 4)),
    if (k > n) sprintf("... and %d more", k - n))
}

#' @rdname brivane_bursts
#' @export
print.brivane_bursts <- function(x, n = 10L, ...) {
  cat(format(x, n = n), sep = "\n")
  invisible(x)
}

#' @rdname brivane_bursts
#' @export
as.data.frame.brivane_bursts <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  rownames(out) <- NULL
  out
}

method_label <- function(method) {
  c(max_interval = "max-interval", log_isi = "log-ISI",
    poisson_surprise = "Poisson surprise")[[method]]
}

#' @rdname brivane_bursts
#' @export
plot.brivane_bursts <- function(x, trains = NULL, window = NULL, main = NULL,
                                col = "darkorange", ...) {
  dots <- list(...)
  old <- names(dots) %in% "xlim"
  arg <- "window"
  if (any(old)) {
    window <- renamed_args(dots[old], c(xlim = "window"), "plot() for bursts")$window
    arg <- "xlim"
  }
  dots <- graphical_args(dots[!old], "plot() for bursts")
  channels <- attr(x, "channels")
  n <- length(channels)
  xlim <- plot_window(window, attr(x, "rec_time"), x$start, arg)
  if (is.null(main)) {
    main <- sprintf("Bursts (%s method): %d in %d channels", method_label(attr(x, "method")),
                    nrow(x), n)
  }
  old <- graphics::par(mar = c(4.5, 4.5, 4, 1), las = 1, mgp = c(3, 0.6, 0))
  on.exit(graphics::par(old))
  do.call(graphics::plot, utils::modifyList(list(x = NA, xlim = xlim, ylim = c(n + 0.5, 0.5),
                                                 xaxs = "i", yaxs = "i", yaxt = "n",
                                                 xlab = "time (s)", ylab = "", main = main),
                                            dots))
  graphics::title(ylab = "channel", line = 3.2)
  size <- if (n > 40L) 0.55 else if (n > 20L) 0.7 else 0.85
  at <- seq(1L, max(n, 1L), by = max(1L, ceiling(n / 64)))
  if (n) graphics::axis(2, at = at, labels = channels[at], cex.axis = size, tick = FALSE)

  bar <- grDevices::adjustcolor(col, alpha.f = 0.7)
  shown <- x$end >= xlim[1L] & x$start <= xlim[2L]
  row <- match(x$channel[shown], channels)
  # a burst is drawn at least a thousandth of the plot wide, so that short ones show
  middle <- (x$start[shown] + x$end[shown]) / 2
  half <- pmax(x$end[shown] - x$start[shown], (xlim[2L] - xlim[1L]) / 1000) / 2
  graphics::rect(middle - half, row - 0.45, middle + half, row + 0.45, col = bar,
                 border = NA)
  tick <- "grey15"
  if (!is.null(trains)) {
    layout <- train_layout(trains, extent = FALSE)
    if (layout$n != n) {
      stop_input("`trains` has %d channels, but the bursts were found in %d.", layout$n, n)
    }
    t <- layout$spikes
    inside <- which(t >= xlim[1L] & t <= xlim[2L])
    row <- spike_channel(inside, layout)
    graphics::segments(t[inside], row - 0.35, t[inside], row + 0.35, col = tick,
                       lwd = if (n > 30L) 0.5 else 0.8)
  }
  usr <- graphics::par("usr")
  keys <- if (is.null(trains)) 2L else 1:2
  graphics::legend(usr[2L], usr[4L], xjust = 1, yjust = 0, xpd = TRUE, horiz = TRUE,
                   bty = "n", cex = 0.8, legend = c("spike", "burst")[keys],
                   lty = c(1, 0)[keys], pch = c(NA, 15)[keys], pt.cex = c(1, 2)[keys],
                   col = c(tick, bar)[keys])
  invisible(x)
}
