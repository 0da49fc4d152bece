// The routine table that the library registers when it is loaded under the name Tolvarn.
#include "brivane.h"

#include <R_ext/Rdynload.h>
#define R_NO_REMAP
#include <Rinternals.h>

namespace {

// A routine as the host's generic function pointer, cast through a plain function pointer
// type so that no argument list is assumed.
template <typename Routine>
DL_FUNC as_dl_func(Routine* routine) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(routine));
}

R_NativePrimitiveArgType run_TM_types[] = {INTSXP, INTSXP, REALSXP, REALSXP,
                                           REALSXP, REALSXP, REALSXP};
R_NativePrimitiveArgType ns_count_activity_types[] = {REALSXP, INTSXP, INTSXP, REALSXP,
                                                      REALSXP, REALSXP, INTSXP, INTSXP};
R_NativePrimitiveArgType frate_types[] = {REALSXP, INTSXP, INTSXP, REALSXP,
                                          REALSXP, REALSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType count_overlap_arr_types[] = {REALSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                                      INTSXP,  REALSXP, REALSXP, REALSXP};
R_NativePrimitiveArgType coincident_arr_types[] = {REALSXP, INTSXP, REALSXP, INTSXP,
                                                   INTSXP,  INTSXP, REALSXP};
R_NativePrimitiveArgType bin_overlap_types[] = {REALSXP, INTSXP, REALSXP, INTSXP,
                                                REALSXP, INTSXP, INTSXP};
R_NativePrimitiveArgType bin2_overlap_types[] = {REALSXP, INTSXP, REALSXP, INTSXP,
                                                 REALSXP, INTSXP, INTSXP};
R_NativePrimitiveArgType count_overlap_types[] = {REALSXP, INTSXP, REALSXP,
                                                  INTSXP,  REALSXP, INTSXP};
R_NativePrimitiveArgType tiling_arr_types[] = {REALSXP, INTSXP,  INTSXP, INTSXP,
                                               REALSXP, REALSXP, REALSXP};

}  // namespace

extern "C" {

// Nine .C routines with their argument counts and types, then a record of zeros.
BRIVANE_EXPORT R_CMethodDef cMethods[] = {
    {"run_TM", as_dl_func(run_TM), 7, run_TM_types},
    {"ns_count_activity", as_dl_func(ns_count_activity), 8, ns_count_activity_types},
    {"frate", as_dl_func(frate), 8, frate_types},
    {"count_overlap_arr", as_dl_func(count_overlap_arr), 9, count_overlap_arr_types},
    {"coincident_arr", as_dl_func(coincident_arr), 7, coincident_arr_types},
    {"bin_overlap", as_dl_func(bin_overlap), 7, bin_overlap_types},
    {"bin2_overlap", as_dl_func(bin2_overlap), 7, bin2_overlap_types},
    {"count_overlap", as_dl_func(count_overlap), 6, count_overlap_types},
    {"tiling_arr", as_dl_func(tiling_arr), 7, tiling_arr_types},
    {nullptr, nullptr, 0, nullptr},
};

}  // extern "C"

// Registers the table and nothing else.
void R_init_Tolvarn(DllInfo* dll) { R_registerRoutines(dll, cMethods, nullptr, nullptr, nullptr); }
