library(testthat)
library(Brivane)

test_check("Brivane")
