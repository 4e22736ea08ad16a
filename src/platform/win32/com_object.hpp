// COM objects of our own: the reference count and QueryInterface that every
// one of them needs, from the list of interfaces it implements.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace quorvane::platform::win32 {

// One interface an object implements, and the IIDs it answers to with it
// (its own, and those of the interfaces it extends, such as IPersist).
template <typename Interface, const IID*... ids>
struct ComInterface {
  using type = Interface;
  static bool answers(REFIID asked) { return (IsEqualIID(asked, *ids) || ...); }
};

// Made with a reference count of one, for ComRef-style adoption; deletes
// itself with the last Release. The first interface also stands for
// IUnknown.
template <typename First, typename... Rest>
class ComObject : public First::type, public Rest::type... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(asked, IID_IUnknown) || First::answers(asked)) {
      *object = static_cast<typename First::type*>(this);
    }
    ((*object == nullptr && Rest::answers(asked)
          ? static_cast<void>(*object = static_cast<typename Rest::type*>(this))
          : static_cast<void>(0)),
     ...);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace quorvane::platform::win32
