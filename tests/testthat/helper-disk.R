# Fixtures of file systems and special files: a small file system that fills up, and
# device nodes of our own. Where the machine does not allow them the test is skipped with
# the reason, except under CI, where it fails.

skip_or_fail <- function(reason) {
  if (identical(Sys.getenv("CI"), "true")) testthat::fail(paste("CI cannot", reason))
  testthat::skip(paste("cannot", reason))
}

# A new folder holding a file system of `size` (such as "64k") of its own, unmounted and
# removed when the calling test ends.
small_disk <- function(size, env = parent.frame()) {
  if (Sys.info()[["sysname"]] != "Linux" || Sys.info()[["user"]] != "root") {
    skip_or_fail("mount a small file system (needs Linux and root)")
  }
  mount <- tempfile("small-disk-")
  dir.create(mount)
  ok <- system2("mount", c("-t", "tmpfs", "-o", paste0("size=", size), "tmpfs", mount),
                stdout = FALSE, stderr = FALSE) == 0
  if (!ok) {
    unlink(mount, recursive = TRUE)
    skip_or_fail("mount a small file system")
  }
  withr::defer({
    system2("umount", mount)
    unlink(mount, recursive = TRUE)
  }, envir = env)
  mount
}

# A character device node `name` in a new folder with the numbers of a device of the
# machine ("1 7" is the full device, "1 3" the null device), removed when the test ends.
device_node <- function(name, numbers, env = parent.frame()) {
  if (.Platform$OS.type != "unix" || Sys.info()[["user"]] != "root") {
    skip_or_fail("make a device node (needs root)")
  }
  dir <- tempfile("devices-")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  path <- file.path(dir, name)
  ok <- system2("mknod", c(shQuote(path), "c", strsplit(numbers, " ")[[1L]]),
                stdout = FALSE, stderr = FALSE) == 0
  if (!ok) skip_or_fail("make a device node")
  path
}

# Every name in `dir`, hidden ones included.
all_files <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))
