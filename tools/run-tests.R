# Runs the testthat suite against the installed package and ends with "N passed, N failed".
# Usage: Rscript tools/run-tests.R [LIBRARY [FILTER]]
#   LIBRARY  the library the package is installed in; "" or none: R's own library paths,
#            which hold R's user library, where `make install` puts it
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[[1]])) .libPaths(c(normalizePath(args[[1]]), .libPaths()))
# R processes that the tests start (the workers of a multisession or cluster plan, a child
# R that is interrupted) load the package from the same library.
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
filter <- if (length(args) > 1) args[[2]] else NULL

suppressPackageStartupMessages(library(testthat))
options(testthat.summary.omit_dots = TRUE)
results <- as.data.frame(test_dir(
  "tests/testthat", package = "Brivane", load_package = "installed",
  filter = filter, reporter = "summary", stop_on_failure = FALSE
))

broken <- results$failed > 0 | results$error
skipped <- !broken & results$skipped
if (any(skipped)) cat(sum(skipped), "skipped\n")
cat(sprintf("%d passed, %d failed\n", sum(!broken & !skipped), sum(broken)))
quit(status = if (any(broken)) 1 else 0)
