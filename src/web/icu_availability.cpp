/*
 * The first caller runs u_init inside a static initializer; concurrent callers wait for it and
 * share the result.
 */
#include "web/icu_availability.hpp"

#include <unicode/uclean.h>
#include <unicode/utypes.h>

namespace quorvane::web {

bool icu_available() {
  static const bool available = [] {
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    return U_SUCCESS(status);
  }();
  return available;
}

}  // namespace quorvane::web
