/*
 * Turns OLE drags of files over a window into the port's drag events. FileDropTargets collects a
 * window and its child windows, and registers on those of this process a DropTarget, which reports
 * to the shared event sink. DragEnter decides whether the drag carries files, and with_files_
 * carries that decision through the moves until the drag leaves or drops.
 */
#include "platform/webview2/file_drop_target.hpp"

#include <ole2.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/webview2/com_ref.hpp"
#include "platform/win32/com_object.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::webview2 {
namespace {

// The dragged files; nothing when the data holds no file list.
std::optional<std::vector<std::string>> dragged_files(IDataObject* data) {
  if (data == nullptr) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return std::nullopt;
  std::vector<std::string> paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
      std::wstring path(DragQueryFileW(drop, index, nullptr, 0), L'\0');
      // The length given above leaves out the terminator, while this call wants room for it. A
      // path of 8 characters passes 9, and the terminator lands on the zero that std::wstring
      // keeps after its text.
      DragQueryFileW(drop, index, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(utf8_from_wide(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  // The data object's medium: released as it was handed out.
  ReleaseStgMedium(&medium);
  return paths;
}

class DropTarget final
    : public win32::ComObject<win32::ComInterface<IDropTarget, &IID_IDropTarget>> {
 public:
  DropTarget(HWND window, WindowEventSink events) : window_(window), events_(std::move(events)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override {
    auto paths = dragged_files(data);
    // An empty file list still counts as files; only missing or unreadable data does not.
    with_files_ = paths.has_value();
    if (with_files_) {
      events_(window_event::DragEntered{.paths = std::move(*paths), .position = position(point)});
    }
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    if (with_files_) events_(window_event::DragMoved{.position = position(point)});
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    // Clears the flag as it reads it, so a leave without an accepted enter reports nothing.
    if (std::exchange(with_files_, false)) events_(window_event::DragLeft{});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    // Answered as the drag went: the copy effect for files.
    const HRESULT answered = answer(effect);
    // Cleared only after answer() above has read the flag, or the drop would be answered with no
    // effect.
    if (std::exchange(with_files_, false)) {
      events_(window_event::DragDropped{
          .paths = dragged_files(data).value_or(std::vector<std::string>{}),
          .position = position(point)});
    }
    return answered;
  }

 private:
  ~DropTarget() override = default;

  HRESULT answer(DWORD* effect) const {
    if (effect != nullptr) *effect = with_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  PhysicalPosition position(POINTL screen) const {
    // OLE gives screen coordinates; the events carry positions in window_'s client area.
    POINT point{screen.x, screen.y};
    ScreenToClient(window_, &point);
    return {.x = point.x, .y = point.y};
  }

  HWND window_;
  WindowEventSink events_;
  bool with_files_ = false;
};

}  // namespace

ComRef<IDropTarget> make_file_drop_target(HWND window, WindowEventSink window_events) {
  return ComRef<IDropTarget>::adopt(new DropTarget(window, std::move(window_events)));
}

FileDropTargets::FileDropTargets(HWND window, WindowEventSink window_events) {
  std::vector<HWND> windows{window};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM found) -> BOOL {
        // The lambda captures nothing, as a Windows callback must, so the list travels through the
        // LPARAM.
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  for (HWND target : windows) {
    // A window of another process (the runtime's own) takes no target of ours.
    DWORD process = 0;
    GetWindowThreadProcessId(target, &process);
    if (process != GetCurrentProcessId()) continue;
    // RegisterDragDrop refuses a window that already has a target, so an existing one is removed
    // first.
    RevokeDragDrop(target);
    const auto drop = make_file_drop_target(target, window_events);
    // OLE takes its own reference on the target, so drop may go at the end of the round. Only
    // windows that accepted are remembered for the destructor.
    if (SUCCEEDED(RegisterDragDrop(target, drop.get()))) registered_.push_back(target);
  }
}

FileDropTargets::~FileDropTargets() {
  for (HWND target : registered_) RevokeDragDrop(target);
}

}  // namespace quorvane::platform::webview2
