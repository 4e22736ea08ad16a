#include "platform/win32/instance_channel.hpp"

#include <utility>

#include "platform/win32/copy_data_window.hpp"
#include "platform/win32/instance_mutex.hpp"

namespace quorvane::platform::win32 {
namespace {

class MutexAndWindowChannel final : public InstanceChannel {
 public:
  explicit MutexAndWindowChannel(InstanceNames names) : names_(std::move(names)) {}

  // A first launch makes its window after its mutex and destroys it after
  // letting go; a later launch that finds the mutex but no window does not
  // wait for one. Windows of one class and title are anybody's to make.
  InstanceMechanism mechanism() const override {
    return {.listener_may_lag_claim = false, .listener_name_needs_claim = false};
  }

  InstanceClaim claim() override {
    MutexClaim made = claim_instance_mutex(names_.claim);
    // Kept while this launch runs: one that finds no window runs beside
    // the first, and the mutex lasts while either of them does.
    if (made.handle_on_other) handle_on_other_ = std::move(made.handle_on_other);
    return std::move(made.claim);
  }

  std::expected<std::int64_t, SendError> send(const CopyData& message,
                                              std::chrono::milliseconds time_limit) override {
    return send_to_copy_data_window(names_.window_class, names_.listener, message, time_limit);
  }

  std::expected<std::unique_ptr<CopyDataListener>, std::string> listen(
      CopyDataHandler handler) override {
    return create_copy_data_window(names_.window_class, names_.listener, std::move(handler));
  }

 private:
  InstanceNames names_;
  std::unique_ptr<InstanceHold> handle_on_other_;
};

}  // namespace

std::unique_ptr<InstanceChannel> mutex_and_window_channel(const InstanceNames& names) {
  return std::make_unique<MutexAndWindowChannel>(names);
}

}  // namespace quorvane::platform::win32
