# The package's everyday commands. Each does its own set-up from Debian's packages.
LIB      := $(CURDIR)/.lib
DEPS     := r-base-dev r-cran-testthat
INSTALL  = R CMD INSTALL --preclean --clean --no-multiarch --library=$(LIB)
# `make demo DATA=path OUT=folder` analyses another recording, into another folder.
DATA     ?=
OUT      ?= brivane-demo

.PHONY: demo test test-fma setup install docs example

# Analyses the example recording (or DATA): a summary, and PNG figures in OUT.
demo: install
	R_LIBS=$(LIB) Rscript inst/scripts/analyse-recording.R "$(DATA)" "$(OUT)"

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

# Regenerates man/ and NAMESPACE from the roxygen comments in R/.
docs:
	tools/setup.sh $(DEPS) r-cran-roxygen2
	Rscript -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

# Regenerates the example recording from its script (fixed seed: the same file each time).
example: install
	R_LIBS=$(LIB) Rscript tools/make-example.R inst/extdata/mea60.csv.gz
