// The WebView2 web view behind the port's web view interface.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/port.hpp"

namespace quorvane::platform::webview2 {

// Runs a task on the window's thread, in posting order; callable from any thread.
using PostToLoop = std::function<void(std::function<void()>)>;

// Creates a WebView2 web view that fills `parent`'s client area, through
// WebView2Loader.dll beside the program, with everything `spec` asks for,
// and starts loading its address. Called on `parent`'s thread, the event
// loop's; returns once the view exists and its first navigation has
// started. While WebView2 creates it, the thread's messages are dispatched
// (so other windows' handlers may run); a creation that WebView2 fails, or
// whose window is destroyed or whose loop is told to quit meanwhile, fails
// with "failed to create webview: " and why.
//
// The caller must have checked that a runtime is installed (Port::
// web_runtime_available): without one this fails with the loader's answer.
//
// The window forwards nothing: the view subclasses `parent` itself
// (comctl32's SetWindowSubclass) while both exist, and follows its WM_SIZE
// (the view's bounds, unless minimized), WM_MOVE and WM_MOVING (WebView2 is
// told the window moved), WM_SETFOCUS and WM_ENTERSIZEMOVE (the focus goes
// to the page) and WM_DESTROY (the view lets go of WebView2). DPI changes
// need nothing either: WebView2 follows the monitor's scale itself, and the
// resize a WM_DPICHANGED asks for arrives as WM_SIZE.
//
// When WebView2's browser process ends, it takes the environment and the
// controller with it: the view makes them again in place, once that event
// has returned, without a page of its own. What it is asked meanwhile
// waits for the new ones (url() answers the page asked for, else the one
// shown last). A view that cannot be made again says why once on stderr
// and stays empty.
//
// `window_events` gets the window's drag reports (files dragged onto the
// view) and its focus reports (the page taking or losing the keyboard
// focus). `post_to_loop` carries page-protocol answers given on other
// threads back to this one.
std::expected<std::unique_ptr<NativeWebView>, std::string> create_webview2_view(
    HWND parent, const WebViewSpec& spec, WindowEventSink window_events, PostToLoop post_to_loop);

}  // namespace quorvane::platform::webview2
