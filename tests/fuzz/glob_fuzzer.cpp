// Compiles the bytes before the first NUL as a pattern and matches it against
// the bytes after it under every option set the program uses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const auto pattern_text = input.substr(0, split);
  const auto text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const auto pattern = quorvane::web::GlobPattern::compile(pattern_text);
  if (!pattern) {
    if (pattern.error().empty()) __builtin_trap();
    return 0;
  }
  pattern->matches(text, quorvane::web::url_scope_glob_options());
  pattern->matches(text, quorvane::web::label_glob_options());
  const bool any_name = pattern->matches(text, quorvane::web::path_scope_glob_options());
  const bool visible_names_only =
      pattern->matches(text, quorvane::web::path_scope_glob_options(true));
  // Protecting hidden names can only take matches away.
  if (visible_names_only && !any_name) __builtin_trap();

  // Without wildcards a pattern is its own text.
  if (pattern_text.find_first_of("*?[") == std::string_view::npos &&
      (!pattern->matches(pattern_text, quorvane::web::url_scope_glob_options()) ||
       !pattern->matches(pattern_text, quorvane::web::path_scope_glob_options(true)))) {
    __builtin_trap();
  }
  return 0;
}
