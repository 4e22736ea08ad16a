#pragma once

// Tests that need ICU (IDNA hosts, URL patterns) say they are skipped, and why, on a system
// without it: a Windows without icu.dll, and Wine, which has none.

#include <gtest/gtest.h>

#include "web/icu_availability.hpp"

#define QUORVANE_SKIP_WITHOUT_ICU()      \
  if (!::quorvane::web::icu_available()) \
  GTEST_SKIP() << "needs ICU: " << ::quorvane::web::kIcuUnavailable
