# What the Linux tests and the cross-built Windows tests share.

set(QUORVANE_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/tests/data)

# GCC 12's flow analysis, seeing a batch of test files inlined at once, takes
# the empty alternatives of std::expected<std::variant<json, bytes>> in the
# tests' answers for uninitialized vectors.
function(quorvane_test_warnings target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endfunction()
