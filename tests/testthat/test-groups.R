# wells_from_names ----

test_that("wells come from the channels' names, and a name the pattern misses is an error naming it", {
  rec <- recording(list(A1_1 = 1, A1_2 = 2, B12_1 = 3), rec_time = c(0, 4))
  with_wells <- wells_from_names(rec, "^([A-H][0-9]+)_")
  expect_identical(with_wells$channels$well, c("A1", "A1", "B12"))
  expect_identical(wells_from_names(rec, "_([0-9])$", column = "shank")$channels$shank,
                   c("1", "2", "1"))
  # The first parenthesised part is the well.
  expect_identical(wells_from_names(rec, "^([A-H])([0-9]+)_")$channels$well, c("A", "A", "B"))
  cases <- list(
    list(quote(wells_from_names(rec, "^[A-H][0-9]+_")), "parenthesised part"),
    list(quote(wells_from_names(rec, "^(A[0-9]+)_")), "does not match the channel name 'B12_1'"),
    list(quote(wells_from_names(rec, "([")), "not a regular expression"),
    list(quote(wells_from_names(list(a = 1), "(a)")), "`x` must be a recording"),
    list(quote(wells_from_names(rec, "(A)", column = "name")), "`column` must name"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

# pairs within wells ----

# `code`'s value, and the names of the cells of every call of the native all-pairs
# routine `routine` (tiling_native, index_native) while it ran here.
traced_calls <- function(routine, code) {
  seen <- new.env()
  seen$calls <- list()
  tracer <- bquote(assign("calls", c(get("calls", envir = .(seen)), list(layout$names)),
                          envir = .(seen)))
  suppressMessages(trace(routine, tracer = tracer, where = asNamespace("Brivane"), print = FALSE))
  on.exit(suppressMessages(untrace(routine, where = asNamespace("Brivane"))))
  value <- code
  list(value = value, calls = seen$calls)
}

# The wells of the cells of each call, one string a call ("A1", or "A1+A2" for a call
# that held two wells).
called_wells <- function(calls) {
  vapply(calls, function(nm) paste(unique(sub("_.*", "", nm)), collapse = "+"), character(1))
}

test_that("a 24-well plate: no pair of two wells is computed, and each well's pairs are those of the well alone", {
  rec <- wells_from_names(plate_recording(), "^([A-H][0-9]+)_")
  well <- rec$channels$well
  across <- outer(well, well, `!=`)
  for (statistic in c("tiling", "correlation_index")) {
    fun <- switch(statistic, tiling = tiling_matrix, correlation_index = correlation_index)
    routine <- switch(statistic, tiling = "tiling_native", correlation_index = "index_native")
    traced <- traced_calls(routine, fun(rec, dt = 0.005, within = "well"))
    m <- traced$value
    # Every call of the routine held the electrodes of one well, each well once.
    expect_identical(sort(called_wells(traced$calls)), sort(unique(well)), info = statistic)
    expect_true(all(is.na(m[across])), info = statistic)
    expect_identical(attr(m, "statistic"), statistic)
    for (w in c("A1", "B4", "D6")) {
      k <- which(well == w)
      alone <- fun(rec[k], dt = 0.005)
      expect_identical(unclass(m)[k, k], unclass(alone)[seq_along(k), seq_along(k)], info = w)
    }
  }
  # One group per cell given as labels, and a selection that spans wells.
  selected <- c("B2_3", "A1_1", "B2_5", "A1_2", "C1_1")
  ci <- correlation_index(rec, dt = 0.005, selected = selected, within = well)
  expect_identical(rownames(ci), selected)
  expect_true(is.na(ci["A1_1", "B2_3"]) && is.na(ci["C1_1", "A1_2"]))
  expect_identical(ci["B2_5", "B2_3"], correlation_index(rec, dt = 0.005)["B2_5", "B2_3"])
  # A cell of no well pairs with none.
  labels <- well
  labels[1L] <- NA
  expect_true(all(is.na(tiling_matrix(rec, dt = 0.005, within = labels)[1L, ])))
})

test_that("wells mapped over two workers give the matrix computed here", {
  rec <- wells_from_names(plate_recording(wells = 6L, per_well = 5L), "^([A-H][0-9]+)_")
  here <- tiling_matrix(rec, dt = 0.005, within = "well")
  there <- with_workers(2L, tiling_matrix(rec, dt = 0.005, within = "well"))
  expect_identical(there, here)
})

test_that("within that names no column, or does not fit the cells, is an error naming it", {
  rec <- plate_recording(wells = 2L, per_well = 3L)
  expect_error(tiling_matrix(rec, dt = 0.005, within = "well"),
               "`within` names 'well', which is not a column of the recording's channel table \\(`x`, `y`\\)")
  expect_error(tiling_matrix(as.list(rec), dt = 0.005, within = "well"),
               "`within` must name a column of a recording's channel table, or give one group per cell \\(6\\)")
  expect_error(analyse_recording(rec, within = c("a", "b")), "`within` must name a column")
  expect_error(analyse_recording(rec, within = "rate"), "`within` cannot be 'rate'")
})

test_that("significance within wells tests the pairs within wells, never computing one across", {
  rec <- wells_from_names(plate_recording(wells = 4L, per_well = 4L), "^([A-H][0-9]+)_")
  traced <- traced_calls("tiling_native", pair_significance(rec, dt = 0.005, n_surrogates = 9,
                                                            seed = 3, within = "well"))
  sig <- traced$value
  calls <- traced$calls
  expect_false(any(grepl("+", called_wells(calls), fixed = TRUE)))
  # 4 wells x 6 pairs, the observed value and 9 surrogates a well.
  expect_identical(nrow(sig), 24L)
  expect_length(calls, 4L * 10L)
  expect_true(all(sub("_.*", "", sig$cell1) == sub("_.*", "", sig$cell2)))
  expect_equal(sig$observed,
               unclass(tiling_matrix(rec, dt = 0.005))[cbind(match(sig$cell1, names(rec)),
                                                             match(sig$cell2, names(rec)))])
  expect_error(pair_significance(rec, dt = 0.005, n_surrogates = 9, within = "well",
                                 selected = rbind(c("A1_1", "A1_2"), c("A1_1", "A2_1"))),
               "`selected` pairs cells of two groups of `within` \\(row 2: 'A1' and 'A2'\\)")
})

# network bursts and the analysis within wells ----

test_that("network bursts within wells are those of each well alone, by both rules", {
  rec <- wells_from_names(plate_recording(wells = 6L), "^([A-H][0-9]+)_")
  well <- rec$channels$well
  nb <- network_bursts(rec, within = "well")
  expect_identical(unique(nb$well), unique(well))
  expect_identical(names(attr(nb, "min_channels")), unique(well))
  bursts <- detect_bursts(rec)
  from_bursts <- network_bursts(bursts, min_channels = 3, within = well)
  for (w in c("A1", "A5")) {
    k <- which(well == w)
    alone <- network_bursts(rec[k])
    mine <- nb[nb$well == w, ]
    expect_equal(as.data.frame(mine)[names(as.data.frame(alone))], as.data.frame(alone),
                 ignore_attr = TRUE, info = w)
    expect_gt(nrow(alone), 0L)
    expect_identical(attr(nb, "min_channels")[[w]], attr(alone, "min_channels"))
    expect_identical(attr(mine, "participation")[, k, drop = FALSE],
                     unname(attr(alone, "participation")) |> `colnames<-`(names(rec)[k]))
    expect_true(all(attr(mine, "participation")[, -k] == 0L))
    alone_bursts <- network_bursts(detect_bursts(rec[k]), min_channels = 3)
    expect_equal(as.data.frame(from_bursts[from_bursts$group == w, ])[names(as.data.frame(alone_bursts))],
                 as.data.frame(alone_bursts), ignore_attr = TRUE, info = w)
  }
  expect_match(format(nb)[1L], "in each of 6 wells|by 6 wells")
  expect_error(network_bursts(bursts, within = "well"), "one group per channel of the bursts \\(48\\)")
  # Wells too small for a network: one warning for them all.
  small <- wells_from_names(plate_recording(wells = 3L, per_well = 2L), "^([A-H][0-9]+)_")
  expect_warning(none <- network_bursts(small, within = "well"),
                 "at least 3 channels a group; 'A1', 'A2', 'A3' have fewer")
  expect_identical(nrow(none), 0L)
})

test_that("an analysis within wells: each well's tables and figures are those of the analysis of that well alone", {
  rec <- wells_from_names(plate_recording(wells = 24L), "^([A-H][0-9]+)_")
  well <- rec$channels$well
  a <- analyse_recording(rec, within = "well", name = "plate")
  expect_identical(a$settings$within, "well")
  expect_true(all(is.na(unclass(a$tiling)[outer(well, well, `!=`)])))
  expect_identical(nrow(a$pairs), 24L * 28L)
  expect_identical(a$wells$well, unique(well))
  expect_identical(names(a$wells)[1:2], c("name", "well"))
  expect_identical(names(a$channels)[1:2], c("channel", "well"))
  for (w in c("A1", "C3", "D6")) {
    k <- which(well == w)
    alone <- analyse_recording(rec[k], name = "plate")
    expect_identical(a$channels[k, names(alone$channels)], alone$channels, ignore_attr = TRUE,
                     info = w)
    mine <- a$pairs[a$pairs$well == w, names(alone$pairs)]
    rownames(mine) <- NULL
    expect_identical(mine, alone$pairs, info = w)
    row <- a$wells[a$wells$well == w, ]
    figures <- unclass(summary(alone))
    expect_equal(as.list(row[names(figures)]), figures, info = w)
  }
  expect_output(print(a), "Network bursts \\(bins of 100 ms with at least .* of 192 channels")
})

# wells from files ----

test_that("a spike file keeps the wells of its channel table, an NWB file its electrode groups", {
  rec <- wells_from_names(plate_recording(wells = 3L, per_well = 4L), "^([A-H][0-9]+)_")
  path <- tempfile(fileext = ".csv")
  write_spikes(rec, path)
  back <- read_spikes(path)
  expect_identical(back$channels$well, rec$channels$well)
  expect_identical(analyse_recording(path, within = "well")$wells$well, c("A1", "A2", "A3"))

  skip_if_not_installed("hdf5r")
  nwb <- tempfile(fileext = ".nwb")
  write_nwb_units(rec, nwb)
  # One electrode group for every electrode says nothing of wells.
  expect_null(read_nwb_units(nwb)$channels$electrode_group)
  h5 <- hdf5r::H5File$new(nwb, mode = "r+")
  electrodes <- h5[["general/extracellular_ephys/electrodes"]]
  electrodes$link_delete("group_name")
  electrodes$create_dataset("group_name", robj = rec$channels$well, chunk_dims = NULL)
  h5$close_all()
  from_nwb <- read_nwb_units(nwb)
  expect_identical(from_nwb$channels$electrode_group, rec$channels$well)
  a <- analyse_recording(nwb, within = "electrode_group")
  expect_identical(a$wells$electrode_group, c("A1", "A2", "A3"))
  expect_identical(nrow(a$pairs), 3L * 6L)
})
