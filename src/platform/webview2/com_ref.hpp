// One reference on a COM object, released when it goes.
#pragma once

#include <unknwn.h>

#include <utility>

namespace quorvane::platform::webview2 {

template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller owns (an out-parameter's, a new object's).
  static ComRef adopt(Interface* object) {
    ComRef taken;
    taken.object_ = object;
    return taken;
  }
  // Adds a reference of its own to an object it was lent.
  static ComRef share(Interface* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  ~ComRef() { reset(); }
  ComRef(const ComRef& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComRef& operator=(const ComRef& other) {
    ComRef copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }

  void reset() {
    if (Interface* object = std::exchange(object_, nullptr)) object->Release();
  }
  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out-parameter: what it held is released first.
  Interface** put() {
    reset();
    return &object_;
  }

  // The same object under another of its interfaces; empty when it has not
  // that one.
  template <typename Other>
  ComRef<Other> query(const IID& iid) const {
    ComRef<Other> other;
    if (object_ != nullptr &&
        FAILED(object_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
      other.reset();
    }
    return other;
  }

 private:
  Interface* object_ = nullptr;
};

}  // namespace quorvane::platform::webview2
