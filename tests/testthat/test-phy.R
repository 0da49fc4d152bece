# read_phy ----

# A sorter's output folder: clusters 2 (good), 5 (mua), 9 (good, no spike left after
# curation) and 11 (no label), at 20 kHz, with positions and a raw file of 6000 samples.
phy_folder <- function(labels = "cluster_group.tsv", info = TRUE, raw_file = TRUE,
                       clusters = "spike_clusters.npy") {
  dir <- tempfile("phy-")
  dir.create(dir)
  samples <- c(100, 150, 400, 2000, 2001, 5999, 3000)
  cluster <- c(2, 5, 2, 11, 2, 5, 11)
  o <- order(samples)
  write_npy(file.path(dir, "spike_times.npy"), samples[o], "<u8", c(7, 1))
  write_npy(file.path(dir, clusters), cluster[o], "<i4")
  writeLines(c("dat_path = 'raw.bin'", "n_channels_dat = 4", "dtype = 'int16'", "offset = 0",
               "sample_rate = 20000.", "hp_filtered = False", "import os  # never run"),
             file.path(dir, "params.py"))
  if (raw_file) writeBin(raw(6000 * 4 * 2), file.path(dir, "raw.bin"))
  if ("cluster_group.tsv" %in% labels) {
    writeLines(c("cluster_id\tgroup", "2\tgood", "5\tmua", "9\tgood"),
               file.path(dir, "cluster_group.tsv"))
  }
  if ("cluster_KSLabel.tsv" %in% labels) {
    writeLines(c("cluster_id\tKSLabel", "2\tgood", "5\tmua", "9\tgood", "11\tmua"),
               file.path(dir, "cluster_KSLabel.tsv"))
  }
  if (info) {
    writeLines(c("cluster_id\tamp\tch\tdepth\tgroup", "2\t50.1\t3\t40\tgood",
                 "5\t30\t0\t0\tmua", "9\t20\t1\t20\tgood", "11\t10\t3\t40\t"),
               file.path(dir, "cluster_info.tsv"))
    # displayed channels 0..3 are raw channels 3, 0, 1, 2
    write_npy(file.path(dir, "channel_map.npy"), c(3, 0, 1, 2), "<i4")
    write_npy(file.path(dir, "channel_positions.npy"),
              c(0, 60, 16, 0, 32, 20, 48, 40), "<f8", c(4, 2))
  }
  dir
}

test_that("read_phy keeps the good clusters, in seconds, with their positions", {
  dir <- phy_folder()
  rec <- read_phy(dir)
  expect_identical(names(rec), c("2", "9"))
  expect_identical(rec[["2"]], c(100, 400, 2001) / 20000)
  expect_identical(rec[["9"]], numeric())
  expect_identical(c(rec$start, rec$end, rec$sampling_rate), c(0, 0.3, 20000))
  expect_identical(rec$channels$group, c("good", "good"))
  # cluster 2's best channel is raw channel 3, the first row of the positions
  expect_identical(rec$channels[c("ch", "depth", "x", "y")],
                   data.frame(ch = c(3, 1), depth = c(40, 20), x = c(0, 32), y = c(60, 20)))
  all <- read_phy(dir, groups = NULL)
  expect_identical(names(all), c("2", "5", "9", "11"))
  expect_identical(all$channels$group, c("good", "mua", "good", "unsorted"))
  expect_identical(all[["11"]], c(2000, 3000) / 20000)
  expect_identical(names(read_phy(dir, groups = c("mua", "unsorted"))), c("5", "11"))
  # another sampling rate than params.py's
  expect_identical(read_phy(dir, sampling_rate = 10000)[["2"]], c(100, 400, 2001) / 10000)
})

test_that("read_phy takes what the folder has: other label files, templates, no raw file", {
  rec <- read_phy(phy_folder(labels = "cluster_KSLabel.tsv", info = FALSE), groups = "mua",
                  labels = "kilosort")
  expect_identical(names(rec), c("5", "11"))
  expect_null(rec$channels$x)
  rec <- read_phy(phy_folder(labels = character(), info = TRUE))
  expect_identical(names(rec), c("2", "9"))
  rec <- read_phy(phy_folder(clusters = "spike_templates.npy", raw_file = FALSE), groups = NULL)
  expect_identical(names(rec), c("2", "5", "9", "11"))
  expect_identical(rec$end, 5999 / 20000)
})

test_that("without a channel map, a cluster's channel is its row of the positions, from 0", {
  dir <- phy_folder()
  unlink(file.path(dir, "channel_map.npy"))
  rec <- read_phy(dir, groups = NULL)
  # channels 3, 0, 1 and 3 of clusters 2, 5, 9 and 11 are rows 4, 1, 2 and 4
  expect_identical(rec$channels[c("ch", "x", "y")],
                   data.frame(ch = c(3, 0, 1, 3), x = c(48, 0, 16, 48), y = c(40, 60, 0, 40)))
})

test_that("a folder read_phy cannot read is an error naming what is missing", {
  no_rate <- phy_folder()
  writeLines("n_channels_dat = 4", file.path(no_rate, "params.py"))
  no_labels <- phy_folder(labels = character(), info = FALSE)
  short <- phy_folder()
  write_npy(file.path(short, "spike_clusters.npy"), c(2, 5), "<i4")
  no_times <- phy_folder()
  unlink(file.path(no_times, "spike_times.npy"))
  floats <- phy_folder()
  write_npy(file.path(floats, "spike_times.npy"), c(1, 2, 3, 4, 5, 6, 7), "<c16")
  quoted <- phy_folder()
  params <- readLines(file.path(quoted, "params.py"))
  writeLines(sub("n_channels_dat = 4", "n_channels_dat = '4'", params, fixed = TRUE),
             file.path(quoted, "params.py"))
  quoted_rate <- phy_folder()
  writeLines(sub("sample_rate = 20000.", "sample_rate = \"20000\"", params, fixed = TRUE),
             file.path(quoted_rate, "params.py"))
  unsorted <- phy_folder()
  write_npy(file.path(unsorted, "spike_times.npy"), c(2001, 150, 400, 2000, 100, 5999, 3000))
  write_npy(file.path(unsorted, "spike_clusters.npy"), c(2, 5, 2, 11, 2, 5, 11), "<i4")
  cases <- list(
    list("n_channels_dat as text", quoted,
         "params.py' gives `n_channels_dat` as the text '4', not as a number: write it without quotes (`n_channels_dat = 4`)."),
    list("sample_rate as text", quoted_rate, "gives `sample_rate` as the text '20000'"),
    list("a cluster's spikes out of order", unsorted,
         "spike_times.npy' are not in ascending order: spike 3 (0.02) comes after spike 1 (0.10005)."),
    list("no sample rate", no_rate, "gives no sample rate (no `sample_rate` in params.py): give `sampling_rate`."),
    list("no labels", no_labels, "has no cluster labels (cluster_group.tsv, a `group` column in cluster_info.tsv, cluster_KSLabel.tsv or a `KSLabel` column in cluster_info.tsv): give `groups = NULL` to read every cluster."),
    list("clusters of other spikes", short, "gives 7 spikes but"),
    list("no spike times", no_times, "has no spike_times.npy."),
    list("spike times of another dtype", floats, "holds elements of dtype '<c16'"),
    list("no folder", file.path(tempdir(), "no-such-folder"), "There is no folder"),
    list("a file", tempfile(), "There is no folder")
  )
  for (case in cases) {
    expect_error(read_phy(case[[2]]), case[[3]], fixed = TRUE, label = case[[1]])
  }
  expect_identical(names(read_phy(no_labels, groups = NULL)), c("2", "5", "11"))
  file <- tempfile()
  writeLines("x", file)
  expect_error(read_phy(file), "is a file, not a folder.")
  expect_error(read_phy(phy_folder(), groups = 1), "`groups` must be labels")
  for (bad in list("KSLabel", character(), c("phy", "phy"), NA_character_)) {
    expect_error(read_phy(phy_folder(), labels = bad),
                 "`labels` must be \"phy\", \"kilosort\" or both, in the order to look for them, not",
                 fixed = TRUE, label = shown(bad))
  }
})

test_that("whose labels are read is chosen by `labels`: phy's curation unless told", {
  # Kilosort's labels alone: to phy the clusters are unsorted
  ks <- phy_folder(labels = "cluster_KSLabel.tsv", info = FALSE)
  expect_error(read_phy(ks),
               "has no phy curation (cluster_group.tsv or a `group` column in cluster_info.tsv), so every cluster is unsorted and none is \"good\": give `labels = \"kilosort\"` to use the labels of the sorter (cluster_KSLabel.tsv), or `groups = NULL` to read every cluster.",
               fixed = TRUE)
  # (cluster 9, without spikes, is known from the labels alone)
  all <- read_phy(ks, groups = NULL)
  expect_identical(all$channels$group, rep("unsorted", 3L))
  expect_identical(names(read_phy(ks, groups = "unsorted")), c("2", "5", "11"))
  expect_identical(names(read_phy(ks, labels = "kilosort")), c("2", "9"))
  expect_identical(read_phy(ks, groups = NULL, labels = c("phy", "kilosort"))$channels$group,
                   c("good", "mua", "good", "mua"))
  # where phy's curation and Kilosort's differ, each reads its own
  both <- phy_folder(labels = c("cluster_group.tsv", "cluster_KSLabel.tsv"), info = FALSE)
  writeLines(c("cluster_id\tgroup", "2\tnoise", "5\tgood"), file.path(both, "cluster_group.tsv"))
  expect_identical(names(read_phy(both)), "5")
  expect_identical(names(read_phy(both, labels = c("phy", "kilosort"))), "5")
  expect_identical(names(read_phy(both, labels = "kilosort")), c("2", "9"))
  expect_identical(names(read_phy(both, labels = c("kilosort", "phy"))), c("2", "9"))
  # cluster_info.tsv holds both: phy's in `group`, Kilosort's in `KSLabel`
  info <- phy_folder(labels = character())
  writeLines(c("cluster_id\tch\tKSLabel\tgroup", "2\t3\tmua\tgood", "5\t0\tgood\t",
               "11\t3\tgood\tnoise"), file.path(info, "cluster_info.tsv"))
  expect_identical(read_phy(info, groups = NULL)$channels$group, c("good", "unsorted", "noise"))
  expect_identical(names(read_phy(info, labels = "kilosort")), c("5", "11"))
  # only phy's curation, asked for Kilosort's
  expect_error(read_phy(phy_folder(info = FALSE), labels = "kilosort"),
               "has no labels of the sorter (cluster_KSLabel.tsv or a `KSLabel` column in cluster_info.tsv), so every cluster is unsorted and none is \"good\": give `labels = \"phy\"`",
               fixed = TRUE)
})

test_that("spikes without a cluster id are an error saying how many and which", {
  dir <- phy_folder()
  # spikes 3, 5 and 7 (in time order) have a NaN cluster
  write_npy(file.path(dir, "spike_clusters.npy"), c(2, 5, NaN, 11, NaN, 11, NaN), "<f8")
  for (groups in list("good", NULL)) {
    expect_error(read_phy(dir, groups = groups),
                 "spike_clusters.npy' gives no cluster id (NaN) for 3 spikes: spikes 3, 5, 7. Such spikes are not dropped",
                 fixed = TRUE)
  }
  many <- phy_folder()
  write_npy(file.path(many, "spike_clusters.npy"), rep(NaN, 7), "<f8")
  expect_error(read_phy(many, groups = NULL),
               "for 7 spikes: spikes 1, 2, 3, 4, 5 and 2 more.", fixed = TRUE)
  one <- phy_folder()
  write_npy(file.path(one, "spike_clusters.npy"), c(2, 5, 2, 11, 2, 5, NaN), "<f8")
  expect_error(read_phy(one), "for 1 spike: spike 7.", fixed = TRUE)
})
