# The example recording that comes with the package.
example_trains <- function() {
  read_spikes(system.file("extdata", "mea60.csv.gz", package = "Brivane"))
}
