// What the program asks of a web view while WebView2 is made again behind
// it (its browser process ended), kept until the new one is ready.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quorvane::platform::webview2 {

struct KeptLoad {
  std::string url;
  friend bool operator==(const KeptLoad&, const KeptLoad&) = default;
};
struct KeptOwnPage {
  std::string html;
  friend bool operator==(const KeptOwnPage&, const KeptOwnPage&) = default;
};
struct KeptScript {
  std::string script;
  friend bool operator==(const KeptScript&, const KeptScript&) = default;
};
using KeptCall = std::variant<KeptLoad, KeptOwnPage, KeptScript>;

class KeptCalls {
 public:
  // Keeps calls from now on; `shown` is the address the lost view showed
  // last. False when it keeps already: what is kept stays.
  bool start(std::string shown);
  bool keeping() const { return keeping_; }
  // Keeps `call` while keeping; false otherwise, when the caller makes it
  // now. A navigation drops what was kept before it: the page those calls
  // were for will not be shown.
  bool keep(KeptCall call);
  // The address of the page asked for meanwhile, else the one shown last.
  std::string url() const;
  // Stops keeping; the calls to make now, in the order they came.
  std::vector<KeptCall> stop();

 private:
  bool keeping_ = false;
  std::string shown_;
  std::vector<KeptCall> calls_;
};

}  // namespace quorvane::platform::webview2
