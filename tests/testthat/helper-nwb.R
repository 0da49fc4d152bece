# A units table of hdf5r calls alone: `index` the spike_times_index, `obs` the
# obs_intervals as a 2 x n matrix (starts in row 1) with their index.
units_nwb <- function(times, index, obs = NULL, obs_index = NULL, names = NULL) {
  path <- tempfile(fileext = ".nwb")
  h5 <- hdf5r::H5File$new(path, mode = "w")
  on.exit(h5$close_all())
  u <- h5$create_group("units")
  u$create_dataset("spike_times", robj = as.double(times), chunk_dims = NULL)
  u$create_dataset("spike_times_index", robj = index, chunk_dims = NULL)
  if (!is.null(obs)) u$create_dataset("obs_intervals", robj = obs, chunk_dims = NULL)
  if (!is.null(obs_index)) u$create_dataset("obs_intervals_index", robj = obs_index, chunk_dims = NULL)
  if (!is.null(names)) {
    u$create_dataset("unit_name", robj = names, dtype = hdf5r::H5T_STRING$new(size = Inf),
                     chunk_dims = NULL)
  }
  path
}
