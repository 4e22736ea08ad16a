// Pages of the program's own, shown in the web view where the page it should
// show cannot be: on colours of their own, readable whatever the view's
// background, without script, their one button a plain link.
#pragma once

#include <string>
#include <vector>

namespace quorvane::window {

struct OwnPage {
  std::string title;
  std::string heading;
  std::vector<std::string> paragraphs;
  // In smaller type under the paragraphs; empty: none.
  std::string detail;
  std::string button_label;
  std::string button_address;
};

// The page as HTML, every text escaped.
std::string own_page_html(const OwnPage& page);

}  // namespace quorvane::window
