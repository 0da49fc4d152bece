// What the host calls when it loads the library under its own name.
#include "brivane.h"

#include <R_ext/Rdynload.h>

// Registers no routine table and lets the host find every routine by its exported name.
void R_init_Brivane(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}
