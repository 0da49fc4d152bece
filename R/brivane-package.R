#' Brivane: spike-train statistics for multi-electrode array recordings
#'
#' A recording is a list of spike trains, one numeric vector of spike times in seconds per
#' cell (or channel), each in ascending order, named after the cells. [read_spikes()]
#' reads one from a text file. The statistics:
#'
#' * pairs of trains: [coincidence_count()], [correlation_index()], [tiling_coefficient()]
#'   and [tiling_matrix()], [coincidence_flags()], [burst_overlap()];
#' * histograms: [cross_correlation()], [autocorrelation()];
#' * binned activity: [spike_counts()], [active_cells()].
#'
#' Each function checks its input and stops with a message that names the argument at
#' fault before it hands the data to the package's native routines, which compute the
#' statistics exactly and fast.
#'
#' The vignette walks through a recording from its file to each statistic, with figures:
#' `vignette("getting-started", package = "Brivane")`.
#'
#' An example recording of a 60-channel array comes with the package:
#' `system.file("extdata", "mea60.csv.gz", package = "Brivane")`. The script that
#' analyses a recording and draws its figures, the one `make demo` runs, is
#' `system.file("scripts", "analyse-recording.R", package = "Brivane")`.
#'
#' @examples
#' trains <- read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
#' length(trains)
#' # the spike time tiling coefficient of the first four channels, 5 ms windows
#' round(tiling_matrix(trains[1:4], dt = 0.005, rec_time = c(0, 600)), 3)
#' @useDynLib Brivane
#' @importFrom grDevices grey
"_PACKAGE"
