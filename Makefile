# The package's everyday commands. Each does its own set-up from Debian's packages.
LIB        := $(CURDIR)/.lib
DEPS       := r-base-dev r-cran-testthat
BENCH_DEPS := r-base-dev libbenchmark-dev r-cran-bench
INSTALL    = R CMD INSTALL --preclean --clean --no-multiarch --library=$(LIB)

.PHONY: test test-fma setup install bench bench-smoke bench-setup

test: install
	Rscript tools/run-tests.R $(LIB)

# The whole suite against a build for a target with fused multiply-add: results must not
# change, and the library must hold no fused instruction.
test-fma: setup
	mkdir -p $(LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.fma $(INSTALL) .
	! objdump -d $(LIB)/Brivane/libs/Brivane.so | grep -qE '\svfn?m(add|sub)'
	Rscript tools/run-tests.R $(LIB)

install: setup
	mkdir -p $(LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.strict $(INSTALL) .

setup:
	tools/setup.sh $(DEPS)

# Every benchmark at every size, then the all-pairs call made from R through .C. Slow and
# noisy: not part of CI. BENCH_ARGS are the harness's options: by default the median of
# five runs, interleaved at random with the other benchmarks' runs.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
              --benchmark_report_aggregates_only=true
bench: install bench-setup
	$(MAKE) -C bench run ARGS="$(BENCH_ARGS)"
	Rscript bench/r-bench.R $(LIB)

# The harness built and run once at the smallest sizes, so that it cannot rot.
bench-smoke: bench-setup
	$(MAKE) -C bench smoke

bench-setup:
	tools/setup.sh $(BENCH_DEPS)
