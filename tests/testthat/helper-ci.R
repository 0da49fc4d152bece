# Skips a test that cannot run on this machine, with `why`, except on CI (CI=true): there a
# test that cannot run is an error whose message starts with `why`, so that nothing the
# suite means to check goes unchecked on a green run.
skip_or_fail_if <- function(condition, why) {
  if (!isTRUE(condition)) return(invisible(FALSE))
  if (identical(Sys.getenv("CI"), "true")) {
    stop(sprintf("%s (on CI, CI=true, a test that cannot run fails).", why), call. = FALSE)
  }
  testthat::skip(why)
}
