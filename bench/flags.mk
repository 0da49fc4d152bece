# Prints the command R CMD INSTALL compiles the package's C++17 sources with, taken from R's
# own make configuration and src/Makevars. Run from the checkout's top as
#   R CMD make -s -f bench/flags.mk
# Before the first install has run configure there is no src/Makevars yet; the template it
# is written from has the same compile flags (only the link flags are filled in).
include $(R_HOME)/etc/Makeconf
include $(firstword $(wildcard src/Makevars) src/Makevars.in)

print:
	@echo $(CXX17) $(CXX17STD) $(ALL_CPPFLAGS) $(PKG_CXXFLAGS) $(CXX17PICFLAGS) $(CXX17FLAGS)
