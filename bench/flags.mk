# Prints the command R CMD INSTALL compiles the package's C++17 sources with, taken from R's
# own make configuration and src/Makevars. Run from the checkout's top as
#   R CMD make -s -f bench/flags.mk
include $(R_HOME)/etc/Makeconf
include src/Makevars

print:
	@echo $(CXX17) $(CXX17STD) $(ALL_CPPFLAGS) $(PKG_CXXFLAGS) $(CXX17PICFLAGS) $(CXX17FLAGS)
