# expect_identical() and expect_true() as testthat has them, without their cost where the
# expectation holds: testthat spends milliseconds on each call even then, and the tables and
# random cases of the routines' tests, thousands of calls, added up to most of the suite's
# time. Where the expectation fails they hand over to testthat, message and labels included.

expect_same <- function(object, expected, ..., label = NULL, expected.label = NULL) {
  if (identical(object, expected)) return(invisible(testthat::succeed()))
  if (is.null(label)) label <- deparse1(substitute(object))
  if (is.null(expected.label)) expected.label <- deparse1(substitute(expected))
  testthat::expect_identical(object, expected, ..., label = label,
                             expected.label = expected.label)
}

expect_holds <- function(object, ..., label = NULL) {
  if (isTRUE(object)) return(invisible(testthat::succeed()))
  if (is.null(label)) label <- deparse1(substitute(object))
  testthat::expect_true(object, ..., label = label)
}
