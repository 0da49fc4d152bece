# The package's everyday commands. Each does its own set-up from Debian's packages.
LIB      := $(CURDIR)/.lib
DEPS     := r-base-dev r-cran-testthat
INSTALL  = R CMD INSTALL --preclean --clean --no-multiarch --library=$(LIB)

.PHONY: test test-fma setup install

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
