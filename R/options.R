# Every work budget of the package: how much work one native call or one future may take.
# The budgets bound the time, memory and number of calls; no result depends on them.

# The defaults, each named after the kind of work it bounds and then what it bounds:
# `pairs_` for the pieces of an all-pairs statistic, `futures_` for the futures work is
# mapped over, `counts_` for the calls of binned counts, `lags_` for the calls of a lag
# histogram.
budget_defaults <- list(
  # The longest a native call of an all-pairs piece should run by its cost estimate: an
  # interrupt waits for it.
  pairs_seconds = 0.3,
  # What a piece costs besides its native call: its layout, its pair matrix, its values
  # (0.1 to 0.4 ms here).
  pairs_overhead = 0.0005,
  # What a future costs the main R process to start and collect (17 to 27 ms under
  # multicore and multisession here, before its data travels): the main process starts
  # the futures one after another.
  futures_overhead = 0.02,
  # A buffer a native call of binned counts fills holds at most 8 MiB, and a call reads at
  # most 2^16 spikes (a cell alone may have more): .C copies what it is given into fresh
  # memory, and copies of this size stay in the processor's cache and reuse memory already
  # mapped, which makes many small calls faster than one large one (see BENCHMARKS.md).
  counts_bytes = 2^23,
  counts_spikes = 2^16,
  # The memory binned counts may take beyond their result: every spike tabulated at once
  # from an index of its place in the result (4 bytes a spike) where the trains have no
  # more spikes than the result has counts and the index fits this or a quarter of the
  # result; else a cell at a time, a train whole where its temporaries (12 bytes a spike)
  # fit this, a longer one in runs of `counts_spikes`.
  counts_index = 2^25,
  # What one call of a lag histogram may take: spikes read from both trains, and pairs of
  # spikes counted. On this machine's kernels (BENCHMARKS.md) a histogram call costs about
  # 8 ns a spike read and 6 ns a pair counted, so a call of these sizes returns within about
  # 0.15 s.
  lags_spikes = 2^22,
  lags_pairs = 2^24
)

#' Options: work budgets
#'
#' Long computations are cut into native calls of bounded size, so that R can be
#' interrupted between them, progress can be reported, and no buffer grows large; parallel
#' work is grouped into futures of a bounded number. The bounds below are set with
#' [options()]; none changes a result, only how the work is cut. They are read in the
#' session that makes the call, and sent on to the workers of a [future::plan()] with the
#' work, together with every other `brivane.*` option set.
#'
#' \describe{
#'   \item{`brivane.pairs_seconds`}{Default 0.3. The longest, in seconds by its cost
#'     estimate, a native call of an all-pairs statistic ([tiling_matrix()],
#'     [correlation_index()]) should run: the cells are cut into pieces no longer than this,
#'     and an interrupt waits at most about this long.}
#'   \item{`brivane.pairs_overhead`}{Default 0.0005. The seconds a piece of an all-pairs
#'     statistic costs besides its native call; finer splits pay it more often.}
#'   \item{`brivane.futures_overhead`}{Default 0.02. The seconds a future costs the main R
#'     process to start and collect. An all-pairs statistic whose pieces would not end
#'     sooner on the workers than one call here by this estimate (about 0.1 s of work or
#'     less) is one call.}
#'   \item{`brivane.counts_bytes`}{Default 2^23 (8 MiB). The largest buffer a native call of
#'     binned counts ([spike_counts()], [active_cells()]) fills.}
#'   \item{`brivane.counts_spikes`}{Default 2^16. The most spikes such a call reads (a cell
#'     alone may have more).}
#'   \item{`brivane.counts_index`}{Default 2^25 (32 MiB). The memory [spike_counts()] may
#'     take beyond its result. It counts every spike at once from an index of their places
#'     in the result (4 bytes a spike) when the trains have no more spikes than the result
#'     has counts and the index takes at most this much or a quarter of the result; else a
#'     cell at a time: a train whole when its temporaries (12 bytes a spike) fit in this
#'     much, a longer one in runs of `brivane.counts_spikes` spikes.}
#'   \item{`brivane.lags_spikes`}{Default 2^22. The most spikes a native call of a lag
#'     histogram ([cross_correlation()], [autocorrelation()]) reads from its trains.}
#'   \item{`brivane.lags_pairs`}{Default 2^24. The most pairs of spikes such a call counts.}
#' }
#'
#' The limit on the size of a result, `brivane.max_result_bytes`, is described in
#' [brivane-limits][max_result_bytes()].
#' @examples
#' # Shorter pieces: an interrupt is seen sooner, at the cost of more calls.
#' old <- options(brivane.pairs_seconds = 0.05)
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' m <- tiling_matrix(trains, dt = 0.005, rec_time = c(0, 600))
#' options(old)
#' @name brivane-options
NULL

# The budget `name`: its option when set, else its default.
budget <- function(name) {
  default <- budget_defaults[[name]]
  if (is.null(default)) stop(sprintf("No budget is called '%s'.", name), call. = FALSE)
  option <- paste0("brivane.", name)
  value <- getOption(option)
  if (is.null(value)) return(default)
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value <= 0) {
    stop_input("The option `%s` must be a positive number, not %s.", option, shown(value))
  }
  as.double(value)
}

# The package's options set in this session, to be set on workers too.
package_options <- function() {
  all <- options()
  all[startsWith(names(all), "brivane.")]
}
