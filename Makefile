# The package's everyday commands. Each does its own set-up from Debian's packages.
#
# Where the package is installed: R's user library (the first folder of R_LIBS_USER, made if
# missing), which every new R session searches, and so do the workers of a multisession,
# cluster or batchtools plan on this machine. `make ... LIB=dir` installs into dir instead.
# Worked out once, on first use, after `setup` has installed R.
LIB        ?= $(eval LIB := $(shell Rscript -e 'cat(path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform[["path.sep"]])[[1]][1]))'))$(LIB)
DEPS       := r-base-dev r-cran-testthat r-cran-lme4 r-cran-future r-cran-future.apply r-cran-progressr \
              r-cran-xml2 r-cran-data.table r-cran-bit64 r-cran-fs r-cran-hdf5r r-cran-knitr \
              r-cran-rmarkdown r-cran-shiny r-cran-png r-cran-withr pandoc python3-numpy
CHECK_DEPS := $(DEPS)
EXPLORER_DEPS := $(DEPS) chromium
BENCH_DEPS := r-base-dev libbenchmark-dev r-cran-bench
INSTALL    = R CMD INSTALL --preclean --clean --no-multiarch --library=$(LIB)
# The tarball the installs are made from: R CMD build knits the vignette (in a library of
# its own), so the installed package holds it, as one installed from a repository does.
BUILD      := $(CURDIR)/.build
# User Makevars for the build and the install (a target sets it), or none.
MAKEVARS   :=
WITH_MAKEVARS = $(if $(MAKEVARS),R_MAKEVARS_USER=$(MAKEVARS))
# `make demo DATA=path OUT=folder` analyses another recording, or every recording in a
# folder (WORKERS at once, by default as many as the machine has cores), into another folder.
DATA       ?=
OUT        ?= brivane-demo
WORKERS    ?=

.PHONY: demo test test-fma sanitize check setup install install-strict docs example bench \
        bench-smoke bench-setup bench-report library

# Analyses the example recording (or DATA, a recording or a folder of them): a summary, and
# a report (figures, tables, index.html) in OUT.
demo: install
	R_LIBS=$(LIB) Rscript inst/scripts/analyse-recording.R "$(DATA)" "$(OUT)" "$(WORKERS)"

test: install-strict
	Rscript tools/run-tests.R $(LIB)

# The explorer in headless chromium, on a small recording and a small batch.
.PHONY: explorer-check
explorer-check: install
	tools/setup.sh $(EXPLORER_DEPS)
	bash tools/explorer-check.sh $(LIB)

# The whole suite against a build for a target with fused multiply-add, in a library of its
# own: results must not change, and the library must hold no fused instruction.
FMA_LIB := $(CURDIR)/.lib-fma
test-fma: setup
	mkdir -p $(FMA_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.fma \
	  R CMD INSTALL --preclean --clean --no-multiarch --library=$(FMA_LIB) .
	! objdump -d $(FMA_LIB)/Brivane/libs/Brivane.so | grep -qE '\svfn?m(add|sub)'
	Rscript tools/run-tests.R $(FMA_LIB)

# The whole suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer, whose
# runtime is preloaded into R; the first report ends the run with an error.
SAN_LIB := $(CURDIR)/.lib-sanitize
sanitize: setup
	mkdir -p $(SAN_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.sanitize \
	  R CMD INSTALL --preclean --clean --no-multiarch --no-test-load --library=$(SAN_LIB) .
	LD_PRELOAD=$$(gcc -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  Rscript tools/run-tests.R $(SAN_LIB)

# R's own package check on the built tarball, vignette included, offline.
check:
	tools/setup.sh $(CHECK_DEPS)
	rm -rf Brivane.Rcheck Brivane_*.tar.gz
	R CMD build .
	R_LIBS_USER=$(LIB) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Brivane_*.tar.gz
	grep -q '^Status: OK' Brivane.Rcheck/00check.log

# A user's build, with R's own flags: a new compiler's new warning does not stop it.
install: library
	rm -rf $(BUILD) && mkdir -p $(BUILD)
	cd $(BUILD) && $(WITH_MAKEVARS) R CMD build --no-manual $(CURDIR)
	$(WITH_MAKEVARS) $(INSTALL) $(BUILD)/Brivane_*.tar.gz
	rm -rf $(BUILD)
	@echo "Brivane is installed in $(LIB)"

# The build the suite runs against: every warning of -Wall -Wextra stops it.
install-strict: MAKEVARS := $(CURDIR)/tools/Makevars.strict
install-strict: install

# The library LIB, made if missing; an empty R_LIBS_USER gives none, so LIB must be given.
library: setup
	@test -n "$(LIB)" || { echo "R_LIBS_USER names no library: give one, make ... LIB=dir"; exit 1; }
	mkdir -p $(LIB)

setup:
	tools/setup.sh $(DEPS)

# Regenerates man/ and NAMESPACE from the roxygen comments in R/.
docs:
	tools/setup.sh $(DEPS) r-cran-roxygen2
	Rscript -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

# Regenerates the example recording from its script (fixed seed: the same file each time).
example: install
	R_LIBS=$(LIB) Rscript tools/make-example.R inst/extdata/mea60.csv.gz

# Every benchmark at every size, then the all-pairs call made from R through .C. Slow and
# noisy: not part of CI. BENCH_ARGS are the harness's options: by default the median of
# five runs, interleaved at random with the other benchmarks' runs.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
              --benchmark_report_aggregates_only=true
bench: install bench-setup
	$(MAKE) -C bench run ARGS="$(BENCH_ARGS)"
	Rscript bench/r-bench.R $(LIB)

# BENCHMARKS.md written again from this code (tools/bench-report.sh): the machine, then
# every benchmark's tables under the command that printed them, with the time and load at
# the start of each. About an hour on a machine of 15 cores; not part of CI.
bench-report: install bench-setup
	tools/setup.sh python3-numpy
	$(MAKE) -s -C bench build/brivane-bench
	tools/bench-report.sh $(LIB)

# The harness built and run once at the smallest sizes, so that it cannot rot.
bench-smoke: bench-setup
	$(MAKE) -C bench smoke

# The benchmarks take their compile flags from src/Makevars, which configure writes.
bench-setup:
	tools/setup.sh $(BENCH_DEPS)
	./configure
