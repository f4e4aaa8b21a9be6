/* Compiles the public C interface as C11 (with -Wpedantic) in every build, so that a change to
 * include/zuvarta/zuvarta.h that is not valid C fails the build, not a user's. The header checks
 * its own layout with static assertions; c_interface_check.cpp compares it with the C++ records.
 * Nothing here becomes code. */
#include "zuvarta/zuvarta.h"

/* The exports have the pointer types a host resolves them to. */
_Static_assert(_Generic(&zuvarta, zuvarta_entry_export: 1, default: 0), "zuvarta export type");
_Static_assert(_Generic(&zuextent, zuvarta_extent_export: 1, default: 0), "zuextent export type");
_Static_assert(_Generic(&zuextver, zuvarta_extver_export: 1, default: 0), "zuextver export type");
_Static_assert(_Generic(&zuvercn1, zuvarta_vercn1_export: 1, default: 0), "zuvercn1 export type");
