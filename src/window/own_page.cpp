/*
 * Builds a complete HTML document for one of the program's own pages from the plain texts in an
 * OwnPage. own_page_html assembles it from top to bottom and passes each text through escaped_html
 * on the way, so callers hand over raw text and do not escape it themselves. The style block is a
 * constant and goes in as it stands.
 */
#include "window/own_page.hpp"

#include <string_view>

namespace quorvane::window {
namespace {

// Looks at each input character once and appends to a separate string, so the ampersands it writes
// are not escaped again. Both quote characters are replaced too, because own_page_html also puts a
// result inside a double-quoted attribute. The bytes of multi-byte UTF-8 characters pass through
// the default case unchanged.
std::string escaped_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Dark like the window behind it, so that the change of page does not flash.
constexpr std::string_view own_page_style = R"(
html { height: 100%; background: #1d2126; color: #eceff3; font: 16px/1.5 sans-serif; }
body { margin: 0; min-height: 100%; display: flex; align-items: center; justify-content: center; }
main { max-width: 34em; padding: 2em; }
h1 { margin: 0 0 0.6em; font-size: 1.6em; font-weight: 600; }
p { margin: 0 0 1.6em; color: #c3c9d1; }
p.detail { font-size: 0.85em; color: #98a1ad; }
a.try-again { display: inline-block; padding: 0.6em 1.6em; border-radius: 6px;
  background: #3b7ddd; color: #ffffff; font-weight: 600; text-decoration: none; }
a.try-again:focus-visible { outline: 2px solid #eceff3; outline-offset: 3px; }
)";

}  // namespace

std::string own_page_html(const OwnPage& page) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      escaped_html(page.title) + "</title>\n<style>" + std::string(own_page_style) +
      "</style>\n</head>\n<body>\n<main>\n<h1>" + escaped_html(page.heading) + "</h1>\n";
  for (const auto& paragraph : page.paragraphs) html += "<p>" + escaped_html(paragraph) + "</p>\n";
  if (!page.detail.empty()) html += "<p class=\"detail\">" + escaped_html(page.detail) + "</p>\n";
  html += "<p><a class=\"try-again\" href=\"" + escaped_html(page.button_address) + "\">" +
          escaped_html(page.button_label) + "</a></p>\n</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace quorvane::window
