// Loaded by the engine into every web process of the program's web views:
// runs the process's JavaScript collector when the process has grown (see
// platform/collection_trigger.hpp).
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/collection_trigger.hpp"

namespace quorvane::platform::gtk {
namespace {

// A full collection that has finished, sweeping included, when it returns:
// JavaScriptCore exports it for its own tools and tests without declaring it
// in the installed headers. Nothing checks its signature but us, so it is
// called only on the engine versions it was checked on, where it is
// void(JSContextRef). The public JSGarbageCollect only hints: the collector
// then runs on its own timer, 10 to 30 s later for a small heap, while the
// page goes on growing.
using CollectNow = void (*)(JSContextRef);

struct EngineVersion {
  guint major = 0;
  guint minor = 0;
  bool operator==(const EngineVersion&) const = default;
};

// Debian's WebKitGTK 4.1 2.50.
constexpr std::array<EngineVersion, 1> synchronous_collection_checked_on{{{2, 50}}};

// The synchronous collection on a checked engine that has it, else nothing;
// says once on stderr which collection this web process runs.
CollectNow find_collect_now() {
  const EngineVersion engine{webkit_get_major_version(), webkit_get_minor_version()};
  const auto say = [&engine](const char* collection, const char* why) {
    std::fprintf(stderr, "quorvane collector: %s (engine %u.%u%s)\n", collection, engine.major,
                 engine.minor, why);
  };
  constexpr const char* hint = "the engine's collection hint";
  if (std::ranges::find(synchronous_collection_checked_on, engine) ==
      synchronous_collection_checked_on.end()) {
    say(hint, " is not one the synchronous collection was checked on");
    return nullptr;
  }
  const auto collect_now =
      reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (collect_now == nullptr) {
    say(hint, " lacks the synchronous collection");
  } else {
    say("JavaScriptCore's synchronous collection", "");
  }
  return collect_now;
}

struct Collector {
  WebKitWebExtension* extension = nullptr;
  std::vector<guint64> page_ids;
  CollectionTrigger trigger;
  // Null on an engine it was not checked on, or that lacks it: the hint is
  // used instead.
  CollectNow collect_now = nullptr;
  bool collection_pending = false;
};

// Resident anonymous memory, what the collector can give back: /proc's
// resident pages less the file-backed and shared ones.
std::optional<std::size_t> resident_anonymous_bytes() {
  const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::array<char, 128> text{};
  const ssize_t length = read(file, text.data(), text.size() - 1);
  close(file);
  if (length <= 0) return std::nullopt;
  // size resident shared text lib data dirty, in pages.
  std::array<std::size_t, 3> pages{};
  const char* at = text.data();
  const char* end = text.data() + length;
  for (std::size_t& field : pages) {
    while (at < end && *at == ' ') ++at;
    const auto [next, error] = std::from_chars(at, end, field);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  const std::size_t resident = pages[1], shared = pages[2];
  if (shared > resident) return std::nullopt;
  return (resident - shared) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The collector is shared by every page of the process: running it through
// one page's context is enough.
void collect(Collector& collector) {
  std::erase_if(collector.page_ids, [&](guint64 id) {
    return webkit_web_extension_get_page(collector.extension, id) == nullptr;
  });
  for (guint64 id : collector.page_ids) {
    WebKitWebPage* page = webkit_web_extension_get_page(collector.extension, id);
    // The frame's script context as JavaScriptCore's C interface sees it is
    // the one way to reach the collector; the engine marks both calls
    // deprecated without a replacement for this.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context =
        frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context == nullptr) continue;
    if (collector.collect_now != nullptr) {
      collector.collect_now(context);
    } else {
      JSGarbageCollect(context);
    }
    return;
  }
}

// The collection stops the page's thread for a few milliseconds, so it waits
// until the loop has nothing else to do: input, painting and the engine's
// messages go first.
gboolean on_idle(gpointer data) {
  auto& collector = *static_cast<Collector*>(data);
  collector.collection_pending = false;
  collect(collector);
  return G_SOURCE_REMOVE;
}

gboolean on_poll(gpointer data) {
  auto& collector = *static_cast<Collector*>(data);
  if (collector.collection_pending) return G_SOURCE_CONTINUE;
  if (const auto bytes = resident_anonymous_bytes();
      bytes && collector.trigger.should_collect(*bytes)) {
    collector.collection_pending = true;
    g_idle_add_full(G_PRIORITY_LOW, on_idle, &collector, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
  static_cast<Collector*>(data)->page_ids.push_back(webkit_web_page_get_id(page));
}

}  // namespace
}  // namespace quorvane::platform::gtk

// The engine calls this once, on the web process's main thread, before any
// page exists. The collector lives as long as the process.
extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(
    WebKitWebExtension* extension) {
  using namespace quorvane::platform;
  static gtk::Collector collector;
  collector.extension = extension;
  collector.collect_now = gtk::find_collect_now();
  g_signal_connect(extension, "page-created", G_CALLBACK(gtk::on_page_created), &collector);
  g_timeout_add_seconds(static_cast<guint>(collection_poll_interval.count()), gtk::on_poll,
                        &collector);
}
