#' Read the spikes of a Kilosort or phy folder
#'
#' Reads the sorted spikes of a spike sorter's output folder in the layout phy reads:
#' `spike_times.npy`, the sample index of every spike; `spike_clusters.npy`, the cluster
#' of every spike (`spike_templates.npy` where there is none, as phy does); `params.py`,
#' whose `sample_rate` turns samples into seconds; and the clusters' labels. Each cluster
#' becomes a channel of the recording, named by its cluster id. A spike whose cluster id
#' is not a number (NaN) is an error that says how many there are and which (by their
#' position in the file): such spikes are never dropped.
#'
#' @section Labels:
#' `labels` says whose labels are read, by default phy's own curation only:
#' * `"phy"`: `cluster_group.tsv`, else the `group` column of `cluster_info.tsv` (both
#'   written by phy when a curation is saved).
#' * `"kilosort"`: the sorter's own labels, `cluster_KSLabel.tsv`, else the `KSLabel`
#'   column of `cluster_info.tsv`.
#' * `c("phy", "kilosort")`: phy's curation where the folder has one, else the sorter's
#'   labels.
#'
#' The first of these the folder has gives every cluster's label. A label file's second
#' column holds the labels whatever its header calls it: `good`, `mua`, `noise` or
#' `unsorted`. A cluster without a label is `unsorted`.
#'
#' A folder without labels of the kind chosen has only unsorted clusters, as phy shows
#' them. `groups = "good"` (or any `groups` but `"unsorted"`) then keeps no cluster, and
#' that is an error: it names `labels = "kilosort"` when the folder has the sorter's
#' labels, and `groups = NULL`, which reads every cluster.
#'
#' Where `cluster_info.tsv` gives each cluster's best channel (`ch`) and the folder holds
#' `channel_positions.npy`, the cluster's position is that channel's: the row of
#' `channel_positions.npy` whose entry in `channel_map.npy` is `ch` (the row `ch` itself
#' when there is no channel map). The recording's channel data then hold `x`, `y` (in
#' µm, as the probe file gives them), `ch` and `depth`. Positions are not computed from
#' the templates.
#'
#' The recording starts at sample 0 and ends at the end of the raw data file that
#' `params.py` names (from its size, `n_channels_dat`, `dtype` and `offset`) when it is
#' there, else at the last spike.
#'
#' @param dir The folder.
#' @param sampling_rate The sampling rate in Hz; by default `sample_rate` of `params.py`.
#' @param groups The labels of the clusters to keep: by default `"good"`; `NULL` for every
#'   cluster.
#' @param labels Whose cluster labels to read: `"phy"` (the default: phy's curation),
#'   `"kilosort"` (the sorter's labels), or both, in the order to look for them; see
#'   "Labels".
#' @return A [recording()] in seconds, one channel per cluster kept (in ascending order of
#'   cluster id, clusters without spikes included), with the clusters' labels in
#'   `$channels$group`.
#' @seealso [read_spikes()], [read_nwb_units()].
#' @examples
#' # a small folder as a sorter writes it (spike times in samples at 30 kHz)
#' dir <- file.path(tempdir(), "sorted")
#' dir.create(dir, showWarnings = FALSE)
#' npy <- function(x, name, descr = "<i8") {
#'   header <- sprintf("{'descr': '%s', 'fortran_order': False, 'shape': (%d,), }", descr,
#'                     length(x))
#'   header <- formatC(header, width = -117)  # with its newline, 128 bytes in all
#'   con <- file(file.path(dir, name), "wb")
#'   writeBin(c(as.raw(c(0x93, 0x4e, 0x55, 0x4d, 0x50, 0x59, 1, 0)),
#'              as.raw(c(nchar(header) + 1, 0)), charToRaw(header), as.raw(10)), con)
#'   if (descr == "<i8") writeBin(as.vector(rbind(as.integer(x), 0L)), con, size = 4)
#'   else writeBin(as.integer(x), con, size = 4)
#'   close(con)
#' }
#' npy(c(300, 900, 1500, 2400, 3000), "spike_times.npy")
#' npy(c(3, 7, 3, 7, 3), "spike_clusters.npy", "<i4")
#' writeLines("sample_rate = 30000.0", file.path(dir, "params.py"))
#' writeLines(c("cluster_id\tgroup", "3\tgood", "7\tmua"), file.path(dir, "cluster_group.tsv"))
#' read_phy(dir)
#' rec <- read_phy(dir, groups = NULL)
#' rec$channels
#' @export
read_phy <- function(dir, sampling_rate = NULL, groups = "good", labels = "phy") {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    stop_input("`dir` must be the name of a folder, not %s.", path_shown(dir))
  }
  if (!dir.exists(dir)) {
    if (file.exists(dir)) stop_input("%s is a file, not a folder.", quote_path(dir))
    stop_input("There is no folder %s.", quote_path(dir))
  }
  if (!is.null(groups) && (!is.character(groups) || anyNA(groups))) {
    stop_input("`groups` must be labels such as \"good\" and \"mua\", or NULL for every cluster, not %s.",
               describe(groups))
  }
  labels <- check_label_sources(labels)
  in_dir <- function(name) file.path(dir, name)
  params <- read_params(in_dir("params.py"))
  if (is.null(sampling_rate)) {
    sampling_rate <- params_number(params, "sample_rate", in_dir("params.py"))
    if (is.null(sampling_rate)) {
      stop_input("%s gives no sample rate (no `sample_rate` in params.py): give `sampling_rate`.",
                 quote_path(dir))
    }
  }
  sampling_rate <- check_positive(sampling_rate, "sampling_rate")

  spikes <- phy_spikes(dir)
  kept <- kept_clusters(dir, spikes$clusters, groups, labels)
  ids <- kept$ids
  chosen <- which(spikes$clusters %in% ids)
  samples <- spikes$samples[chosen]
  channels <- data.frame(name = format_ids(ids), group = kept$group, stringsAsFactors = FALSE)
  positions <- cluster_positions(dir, cluster_info(in_dir("cluster_info.tsv")), ids)
  if (!is.null(positions)) channels <- cbind(channels, positions)
  # The recording ends at the end of the raw data, or at a later spike.
  end <- raw_data_end(dir, params, sampling_rate)
  if (!is.null(end) && length(samples) && max(samples) / sampling_rate > end) end <- NULL
  spikes_recording(samples, match(spikes$clusters[chosen], ids), channels$name, "samples",
                   sampling_rate, c(NA, end %||% NA), FALSE, quote_path(spikes$path), channels,
                   locate = function(r) spike_position(chosen[r]), what = "cluster",
                   no_end = sprintf("%s holds no spike of the clusters kept and no raw data file to give the recording's length.",
                                    quote_path(dir)),
                   sortable = FALSE)
}

# The folder's spikes: the sample of each (`samples`, from `path`) and its cluster, from
# spike_clusters.npy or else spike_templates.npy.
phy_spikes <- function(dir) {
  times_path <- file.path(dir, "spike_times.npy")
  if (!file.exists(times_path)) stop_input("%s has no spike_times.npy.", quote_path(dir))
  samples <- read_npy(check_input_path(times_path))
  clusters_path <- file.path(dir, "spike_clusters.npy")
  if (!file.exists(clusters_path)) clusters_path <- file.path(dir, "spike_templates.npy")
  if (!file.exists(clusters_path)) {
    stop_input("%s has neither spike_clusters.npy nor spike_templates.npy.", quote_path(dir))
  }
  clusters <- read_npy(check_input_path(clusters_path))
  if (length(clusters) != length(samples)) {
    stop_input("%s gives %s spikes but %s gives clusters for %s.", quote_path(times_path),
               format(length(samples), big.mark = ","), quote_path(clusters_path),
               format(length(clusters), big.mark = ","))
  }
  if (anyNA(samples) || !all(is.finite(samples))) {
    stop_input("%s holds spike times that are not numbers.", quote_path(times_path))
  }
  no_cluster <- which(!is.finite(clusters))
  if (length(no_cluster)) {
    n <- length(no_cluster)
    stop_input("%s gives no cluster id (%s) for %s spike%s: %s. Such spikes are not dropped: give each a cluster (in phy, for instance) and read the folder again.",
               quote_path(clusters_path),
               paste(unique(format(clusters[no_cluster])), collapse = ", "),
               format(n, big.mark = ","), if (n == 1L) "" else "s", listed_spikes(no_cluster))
  }
  list(samples = samples, clusters = clusters, path = times_path)
}

# The spikes at `rows`, for a message: the first few of them and how many more.
listed_spikes <- function(rows) {
  shown_rows <- format(utils::head(rows, 5L), scientific = FALSE)
  more <- length(rows) - length(shown_rows)
  text <- if (length(shown_rows) == 1L) paste("spike", shown_rows) else
    paste0("spikes ", paste(shown_rows, collapse = ", "))
  if (more) text <- paste0(text, sprintf(" and %s more", format(more, big.mark = ",")))
  text
}

# `labels`, whose cluster labels to read, checked: "phy", "kilosort" or both, in order.
check_label_sources <- function(labels) {
  sources <- c("phy", "kilosort")
  if (!is.character(labels) || !length(labels) || anyNA(labels) ||
      !all(labels %in% sources) || anyDuplicated(labels)) {
    stop_input("`labels` must be \"phy\", \"kilosort\" or both, in the order to look for them, not %s.",
               shown(labels))
  }
  labels
}

# The clusters kept, in ascending order of id (labelled ones without spikes included), and
# their labels, from the sources `labels`: those whose label is in `groups`, or all for
# NULL.
kept_clusters <- function(dir, clusters, groups, labels) {
  found <- cluster_labels(dir, labels)
  ids <- sort(unique(c(clusters, found$cluster_id)))
  group <- found$group[match(ids, found$cluster_id)]
  group[is.na(group)] <- "unsorted"
  if (is.null(groups)) return(list(ids = ids, group = group))
  if (is.null(found$source) && !all(groups == "unsorted")) {
    others <- setdiff(names(label_sources), labels)
    other <- others[!vapply(others, function(o) is.null(cluster_labels(dir, o)$source), TRUE)]
    if (!length(other)) {
      stop_input("%s has no cluster labels (%s): give `groups = NULL` to read every cluster.",
                 quote_path(dir), label_files(names(label_sources)))
    }
    stop_input("%s has no %s (%s), so every cluster is unsorted and none is %s: give `labels = \"%s\"` to use the %s (%s), or `groups = NULL` to read every cluster.",
               quote_path(dir), label_names[labels[1L]], label_files(labels),
               paste0('"', groups, '"', collapse = " or "), other[1L], label_names[other[1L]],
               basename(cluster_labels(dir, other[1L])$source))
  }
  keep <- group %in% groups
  list(ids = ids[keep], group = group[keep])
}

# Where each source of labels is looked for: the label file and the column of
# cluster_info.tsv.
label_sources <- list(phy = c(file = "cluster_group.tsv", info = "group"),
                      kilosort = c(file = "cluster_KSLabel.tsv", info = "KSLabel"))

label_names <- c(phy = "phy curation", kilosort = "labels of the sorter")

# The places the sources `labels` are looked for, for a message.
label_files <- function(labels) {
  files <- unlist(lapply(label_sources[labels], function(s) {
    c(s[["file"]], sprintf("a `%s` column in cluster_info.tsv", s[["info"]]))
  }))
  n <- length(files)
  paste0(paste(files[-n], collapse = ", "), " or ", files[n])
}

format_ids <- function(ids) format(ids, scientific = FALSE, trim = TRUE)

# The literal `key = value` lines of params.py (not run: only numbers and strings are
# read).
read_params <- function(path) {
  if (!file.exists(path)) return(list())
  lines <- readLines(check_input_path(path), warn = FALSE)
  pattern <- "^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*=[[:space:]]*(.*?)[[:space:]]*(#.*)?$"
  lines <- lines[grepl(pattern, lines, perl = TRUE)]
  key <- sub(pattern, "\\1", lines, perl = TRUE)
  value <- sub(pattern, "\\2", lines, perl = TRUE)
  out <- list()
  for (k in seq_along(key)) {
    v <- value[k]
    if (grepl("^r?['\"].*['\"]$", v)) {
      out[[key[k]]] <- sub("^r?['\"](.*)['\"]$", "\\1", v)
    } else {
      number <- suppressWarnings(as.numeric(gsub("_", "", v, fixed = TRUE)))
      if (!is.na(number)) out[[key[k]]] <- number
    }
  }
  out
}

# The number `key` of params.py, or NULL where it is not there; a value given as text
# (`n_channels_dat = '64'`) is an error naming the file and the key.
params_number <- function(params, key, path) {
  v <- params[[key]]
  if (is.null(v) || is.numeric(v)) return(v)
  stop_input("%s gives `%s` as the text '%s', not as a number: write it without quotes (`%s = %s`).",
             quote_path(path), key, v, key, v)
}

# A tab-separated table of phy's, all columns as text.
read_tsv <- function(path) {
  utils::read.delim(check_input_path(path), colClasses = "character", check.names = FALSE,
                    na.strings = c("", "NA", "nan"), quote = "")
}

# The clusters' labels from the first of the sources `labels` the folder has: the
# second column of its label file, else its column of cluster_info.tsv.
cluster_labels <- function(dir, labels) {
  for (source in label_sources[labels]) {
    for (name in c(source[["file"]], "cluster_info.tsv")) {
      path <- file.path(dir, name)
      if (!file.exists(path)) next
      table <- read_tsv(path)
      id_column <- intersect(c("cluster_id", "id"), names(table))[1L]
      if (is.na(id_column)) {
        stop_input("%s has no column `cluster_id`.", quote_path(path))
      }
      column <- if (name == "cluster_info.tsv") {
        intersect(source[["info"]], names(table))[1L]
      } else {
        setdiff(names(table), id_column)[1L]
      }
      if (is.na(column)) next
      ids <- suppressWarnings(as.numeric(table[[id_column]]))
      if (anyNA(ids)) {
        stop_input("%s has a cluster id that is not a number on line %d.", quote_path(path),
                   which(is.na(ids))[1L] + 1L)
      }
      return(list(cluster_id = ids, group = table[[column]], source = path))
    }
  }
  list(cluster_id = numeric(), group = character(), source = NULL)
}

cluster_info <- function(path) if (file.exists(path)) read_tsv(path) else NULL

# The position of each cluster's best channel, with the channel and its depth, where the
# folder gives them.
cluster_positions <- function(dir, info, ids) {
  if (is.null(info) || !"ch" %in% names(info)) return(NULL)
  id_column <- intersect(c("cluster_id", "id"), names(info))[1L]
  if (is.na(id_column)) return(NULL)
  row <- match(ids, suppressWarnings(as.numeric(info[[id_column]])))
  ch <- suppressWarnings(as.numeric(info$ch[row]))
  out <- data.frame(ch = ch)
  if ("depth" %in% names(info)) out$depth <- suppressWarnings(as.numeric(info$depth[row]))
  positions_path <- file.path(dir, "channel_positions.npy")
  if (file.exists(positions_path)) {
    positions <- read_npy(check_input_path(positions_path), matrix = TRUE)
    map_path <- file.path(dir, "channel_map.npy")
    channel_map <- if (file.exists(map_path)) read_npy(check_input_path(map_path)) else
      seq_len(nrow(positions)) - 1
    at <- match(ch, channel_map)
    out$x <- positions[at, 1L]
    out$y <- if (ncol(positions) >= 2L) positions[at, 2L] else NA_real_
  }
  out
}

# The end of the raw recording, in seconds, from the size of the data file params.py
# names; NULL where it is not there.
raw_data_end <- function(dir, params, sampling_rate) {
  path <- params$dat_path
  params_path <- file.path(dir, "params.py")
  channels <- params_number(params, "n_channels_dat", params_path)
  offset <- params_number(params, "offset", params_path) %||% 0
  if (is.null(path) || is.null(channels) || channels <= 0) return(NULL)
  if (!grepl("^(/|[A-Za-z]:)", path)) path <- file.path(dir, path)
  if (!file.exists(path) || dir.exists(path)) return(NULL)
  bytes <- unname(c(int16 = 2, uint16 = 2, int32 = 4, float32 = 4, float64 = 8)[params$dtype %||% "int16"])
  if (is.na(bytes)) return(NULL)
  samples <- floor((file.size(path) - offset) / (bytes * channels))
  if (samples <= 0) NULL else samples / sampling_rate
}

