// WebView2's completion and event handlers: each is a COM interface with one
// Invoke method. One template makes any of them from a function.
#pragma once

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/webview2/com_ref.hpp"

namespace quorvane::platform::webview2 {

// `iid` is the handler interface's own IID, which WebView2 may ask for.
template <typename Interface, const IID& iid, typename Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, const IID& iid, typename... Arguments>
class ComHandler<Interface, iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public Interface {
 public:
  using Function = std::function<HRESULT(Arguments...)>;

  static ComRef<Interface> make(Function function) {
    return ComRef<Interface>::adopt(new ComHandler(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return function_(arguments...);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(asked, iid) || IsEqualIID(asked, IID_IUnknown)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  explicit ComHandler(Function function) : function_(std::move(function)) {}
  ~ComHandler() = default;

  Function function_;
  std::atomic<ULONG> references_{1};
};

}  // namespace quorvane::platform::webview2
