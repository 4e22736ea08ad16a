// WebView2's completion and event handlers: each is a COM interface with one
// Invoke method. One template makes any of them from a function.
#pragma once

#include <unknwn.h>

#include <functional>
#include <utility>

#include "platform/webview2/com_ref.hpp"
#include "platform/win32/com_object.hpp"

namespace quorvane::platform::webview2 {

// `iid` is the handler interface's own IID, which WebView2 may ask for.
template <typename Interface, const IID& iid, typename Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, const IID& iid, typename... Arguments>
class ComHandler<Interface, iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public win32::ComObject<win32::ComInterface<Interface, &iid>> {
 public:
  using Function = std::function<HRESULT(Arguments...)>;

  static ComRef<Interface> make(Function function) {
    return ComRef<Interface>::adopt(new ComHandler(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return function_(arguments...);
  }

 private:
  explicit ComHandler(Function function) : function_(std::move(function)) {}
  ~ComHandler() override = default;

  Function function_;
};

}  // namespace quorvane::platform::webview2
