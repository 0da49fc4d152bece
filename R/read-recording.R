# Which reader a recording's file or folder needs, told by its name, and the reading of it.

# Reads a recording by its file name: a spike file or an NWB file by its extension, a phy
# folder by its spike_times.npy.
read_recording <- function(path, read = list()) {
  if (length(path) != 1L || is.na(path) || !nzchar(path)) {
    stop_input("A recording's file name must be one character string, not %s.", shown(path))
  }
  if (!file.exists(path)) stop_input("There is no file or folder '%s'.", path)
  kind <- recording_kind(path)
  if (is.na(kind)) {
    stop_input("'%s' is not a recording Brivane reads: give a .csv, .tsv or .txt spike file (compressed or not), an .nwb file or a phy folder.",
               path)
  }
  reader <- switch(kind, spikes = read_spikes, nwb = read_nwb_units, phy = read_phy)
  do.call(reader, c(list(path), read))
}

# The kind of recording a path names: "spikes" (a text file of spikes), "nwb", "phy" (a
# folder with spike_times.npy), or NA.
recording_kind <- function(path) {
  if (dir.exists(path)) {
    return(if (file.exists(file.path(path, "spike_times.npy"))) "phy" else NA_character_)
  }
  if (grepl("\\.nwb$", path, ignore.case = TRUE)) return("nwb")
  if (grepl("\\.(csv|tsv|txt)(\\.(gz|bz2|xz))?$|\\.gz$", path, ignore.case = TRUE)) {
    return("spikes")
  }
  NA_character_
}
