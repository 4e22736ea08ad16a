// Ownership of GObject references and signal connections.
#pragma once

#include <glib-object.h>

#include <utility>

namespace quorvane::platform::gtk {

// Holds one reference; adopts the reference it is given.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  explicit GObjectRef(T* adopted) : object_(adopted) {}
  // For a pointer the caller only borrows: the reference added here is the one the new holder
  // later releases. The object must not be null.
  static GObjectRef take_new_reference(T* object) {
    g_object_ref(object);
    return GObjectRef(object);
  }
  ~GObjectRef() { reset(); }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    // The field is cleared before the reference is released, so code run by the object's
    // destruction finds this holder already empty.
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

// A signal handler that is disconnected when this goes, if the instance is
// still alive. Keeps a weak pointer, not a reference, to the instance.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler_id) : instance_(instance), id_(handler_id) {
    // GLib stores the address of instance_ and writes null there when the object goes, so the
    // instance must be a live object.
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalConnection() { disconnect(); }
  // The default member values make this side empty, so the assignment has nothing to disconnect.
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      if (other.instance_ != nullptr) {
        // The weak pointer is tied to the field's address, so it cannot simply be copied: the old
        // address is unregistered while it still holds the instance, then the new one is
        // registered.
        g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void disconnect() {
    // Null after a move, an earlier disconnect or the instance's destruction, which takes its
    // handlers with it.
    if (instance_ == nullptr) return;
    g_signal_handler_disconnect(instance_, id_);
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    instance_ = nullptr;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace quorvane::platform::gtk
