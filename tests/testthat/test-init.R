# The library's own names, and nothing of the C++ runtime or of internal helpers.
own_names <- c(
  "R_init_Brivane", "R_init_Tolvarn", "cMethods",
  "count_overlap", "count_overlap_arr",
  "run_P", "run_T", "run_TM", "tiling_arr",
  "coincident", "coincident_arr",
  "bci_calc",
  "bin_overlap", "bin2_overlap", "arraywide_autocorr", "frate", "ns_count_activity"
)

# Symbols the linker defines in every shared library.
linker_names <- c("_init", "_fini", "_edata", "_end", "__bss_start")

test_that("the library exports exactly its own names", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not installed")
  path <- getLoadedDLLs()[["Brivane"]][["path"]]
  listing <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  exported <- setdiff(sub("^.*[[:space:]]", "", listing), linker_names)
  expect_equal(length(exported), length(unique(exported)))
  expect_setequal(exported, own_names)
})

test_that("routines are found by name in the library R loaded", {
  expect_true(all(vapply(own_names[-1], is.loaded, logical(1), PACKAGE = "Brivane")))
})
