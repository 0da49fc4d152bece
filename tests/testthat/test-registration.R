# The routine table registered when the library is loaded under the name Tolvarn ----

# Small, valid arguments for each registered routine, with the types of its record.
registered_calls <- list(
  run_TM = list(2L, 1L, 1, c(0, 10), 0, c(1, 5), 1.5),
  ns_count_activity = list(c(0.5, 1.5), 2L, 1L, 0, 0, 1, 3L, integer(3)),
  frate = list(c(0.5, 1.5), 2L, 1L, 0, 0, 1, 3L, numeric(3)),
  count_overlap_arr = list(c(1, 2, 1.5, 2.5), 2L, c(2L, 2L), c(0L, 2L), c(1L, 1L), 1L,
                           10, 0.5, numeric(4)),
  coincident_arr = list(c(0, 1), 2L, c(0.5, 3), c(1L, 1L), 2L, integer(4), 1),
  bin_overlap = list(c(1, 2), 2L, c(1.5, 2.5), 2L, 0.5, integer(4), 4L),
  bin2_overlap = list(c(1, 2), 2L, c(1.5, 2.5), 2L, 0.5, integer(4), 4L),
  count_overlap = list(c(1, 2), 2L, c(1.5, 2.5), 2L, 0.5, 0L),
  tiling_arr = list(c(1, 5, 1.5), 2L, c(2L, 1L), c(0L, 2L), c(0, 10), 1, numeric(4))
)

with_tolvarn <- function(code) {
  dir <- tempfile("tolvarn")
  dir.create(dir)
  path <- file.path(dir, paste0("Tolvarn", .Platform$dynlib.ext))
  file.copy(getLoadedDLLs()[["Brivane"]][["path"]], path)
  dll <- dyn.load(path)
  on.exit({
    dyn.unload(path)
    unlink(dir, recursive = TRUE)
  })
  code(dll)
}

test_that("loaded as Tolvarn the library registers its nine routines in order", {
  with_tolvarn(function(dll) {
    routines <- getDLLRegisteredRoutines(dll)
    c_routines <- routines$.C
    expect_same(names(c_routines), names(registered_calls))
    expect_same(unname(vapply(c_routines, `[[`, integer(1), "numParameters")),
                unname(lengths(registered_calls)))
    expect_length(routines$.Call, 0)
    expect_length(routines$.Fortran, 0)
    expect_length(routines$.External, 0)
  })
})

test_that("the registered types are in force under Tolvarn", {
  with_tolvarn(function(dll) {
    for (name in names(registered_calls)) {
      args <- registered_calls[[name]]
      expect_no_error(do.call(.C, c(name, args, PACKAGE = "Tolvarn")))
      for (k in seq_along(args)) {
        wrong <- args
        wrong[[k]] <- if (is.integer(args[[k]])) as.double(args[[k]]) else as.integer(args[[k]])
        expect_error(do.call(.C, c(name, wrong, PACKAGE = "Tolvarn")), "type",
                     label = sprintf("%s with argument %d of the other type", name, k))
      }
    }
  })
})

test_that("every registered routine computes through Tolvarn what it computes by name", {
  # A record that points at another routine of the same argument types shows here.
  with_tolvarn(function(dll) {
    for (name in names(registered_calls)) {
      args <- registered_calls[[name]]
      by_name <- do.call(.C, c(name, args, PACKAGE = "Brivane"))
      expect_false(identical(by_name, args), label = paste(name, "writes a result"))
      expect_same(do.call(.C, c(name, args, PACKAGE = "Tolvarn")), by_name, label = name)
    }
    expect_same(do.call(.C, c("count_overlap", registered_calls$count_overlap,
                              PACKAGE = "Tolvarn"))[[6]], 3L)
  })
})

test_that("loaded as Brivane nothing is registered and unlisted routines are found by name", {
  expect_length(getDLLRegisteredRoutines("Brivane")$.C, 0)
  printed <- capture.output(
    out <- .C("bci_calc", 2L, c(0, 5), c(10, 20), c(1L, 1L), c(0L, 1L), c(10, 15),
              numeric(4), PACKAGE = "Brivane")
  )
  expect_same(printed, "2 cells")
  expect_same(out[[7]], c(0, 5 / 10, 5 / 15, 0))
})
