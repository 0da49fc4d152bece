#' Conventions shared by every function
#'
#' The statistics of the package take their arguments in one way and return their results
#' in one way; each help page relies on what is said here.
#'
#' @section Time:
#' Every time is in seconds. A [recording()] holds its spike times in seconds whatever
#' unit they were given in: times in milliseconds are divided by 1000, in microseconds by
#' 10^6, in samples by the sampling rate, in [recording()] and in every file reader alike
#' (always a division, so the same number of samples gives the same double on every
#' path). Every time argument of every function (`dt`, `binwidth`, `max_lag`, `lags`,
#' `width`, `rec_time`, the parameters of [detect_bursts()], the `window` of a plot) is
#' in seconds, and every result reports seconds; figures may label short lags in ms.
#'
#' @section Glossary of arguments:
#' The same thing has the same name in every function, and a name never means two
#' things:
#' * `x`: the recording, a [recording()] or a list of spike trains (one numeric vector of
#'   ascending spike times in seconds per cell, named after the cells), the first argument
#'   of every function that takes many trains; for methods, the result itself. Only
#'   [recording()], which makes a recording, calls its trains `trains`: its further
#'   arguments are data of each channel, which may be the positions `x` and `y`.
#' * `train1`, `train2`: the two trains of a statistic of one pair; `train`: one train.
#' * `rec_time`: the recording's extent, `c(start, end)` in seconds. Statistics that
#'   depend on the extent take it. By default it is the extent of the [recording()] given,
#'   which its subsets (`rec[1:10]`) keep, so a statistic of a subset is that of the same
#'   cells in the whole recording. For a plain list of trains it runs from the first to
#'   the last spike of the trains given, so a subset of the list has an extent of its
#'   own: pass `rec_time` for subsets. Spikes outside it are left out with a warning.
#' * `time_unit`, `sampling_rate`: the unit the times of a file or of [recording()] are
#'   given in (`"s"`, `"ms"`, `"us"`, `"samples"`) and the samples per second.
#' * `dt`: the half-width of a coincidence window around a spike.
#' * `max_lag`, `nbins`: a histogram of lags covers the lags up to `max_lag` in `nbins`
#'   bins of equal width.
#' * `binwidth`: the width of a time bin of binned counts, from the recording's start.
#' * `selected`: a subset of cells, by position, by name or as a logical vector; only the
#'   pairs among them are computed, in the order given ([pair_significance()] also takes
#'   the pairs themselves, as a two-column matrix).
#' * `within`: a column of the recording's channel table (such as `"well"`): pairs are
#'   formed within its groups only, wherever pairs are formed.
#' * `null`: the null model of a test or a band: `"shift"`, `"jitter"`, `"shuffle"`
#'   ([surrogates()], [pair_significance()]), `"jitter"`, `"independent"`
#'   ([cross_correlation()]).
#' * `n_surrogates`: the number of surrogates; `width`: the width of a jitter or of a
#'   shift, in seconds; `seed`: the seed of the surrogates' random numbers.
#' * `method`, `params`: a burst method and a named list of its parameters
#'   ([detect_bursts()]); [analyse_recording()] takes them as `burst_method` and
#'   `burst_params`.
#' * `read`: a named list of options of a file's reader, such as
#'   `list(time_unit = "ms")`, for a recording given as a file.
#' * `n`: the number of rows that `print()` shows.
#' * `window`: the time a plot shows, `c(start, end)` in seconds, or one number, the
#'   length of the busiest stretch of that length.
#' * Statistics are named `"tiling"` (the spike time tiling coefficient) and
#'   `"correlation_index"` in arguments and in the columns of tables alike.
#'
#' An argument a function does not take is an error that names it, in plot methods too.
#' The names of earlier releases (`trains` for `x` in the statistics; `n`, `nsurrogates` and `significance`
#' for `n_surrogates`; `method` for `null`; `jitter_width` for `width`; `pairs` for
#' `selected` and, in [analyse_recordings()], for `pair_table`; `top` for `n`; `xlim`
#' for `window`; `start`, `end` and `unit` in [recording()] and [read_spikes()]; a burst
#' method's parameters in `...`) still work in this release, with a warning of class
#' `brivane_deprecated` that names the new one.
#'
#' @section Windows and bins:
#' Every coincidence window is closed: two spikes are coincident when their times differ
#' by at most `dt`, a difference of exactly `dt` included ([coincidence_count()],
#' [correlation_index()], [tiling_coefficient()], [coincidence_flags()]). A bin holds the
#' values from its lower edge up to but not including its upper edge; the last bin of a
#' lag histogram also holds a lag of exactly `max_lag`.
#'
#' @section Pair matrices:
#' [correlation_index()], [tiling_matrix()] and [burst_overlap()] return a matrix with one
#' row and one column per cell, named after the cells. Its diagonal is `NA`: a cell is not
#' paired with itself. A statistic that is undefined for a pair, such as one with a train
#' without spikes, is `NaN`.
#'
#' @name brivane-conventions
#' @aliases conventions
NULL
