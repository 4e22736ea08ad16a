/*
 * Keeps the taskbar buttons of the program's windows in step with the launcher entry. An update
 * drops dead windows, remembers the entry, then sets each window's flashing and its overlay icon;
 * a button made later gets the remembered entry. The overlay is drawn with GDI into a bitmap whose
 * alpha is mended by hand. The taskbar object is made at the first count to show, and a failure to
 * make it is kept and answered to later counts.
 */
#include "platform/win32/taskbar_buttons.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/win32/bitmap_pixels.hpp"

namespace quorvane::platform::win32 {
namespace {

constexpr std::int64_t largest_count_shown = 99;

std::string taskbar_failure(const char* what, HRESULT result) {
  // Ten characters and the terminator fit: "0x" and eight digits.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " failed with error " + code;
}

}  // namespace

UINT taskbar_button_created_message() {
  // Registered once per process; the system gives the same number to whoever registers this name,
  // which is how the taskbar's message is recognised.
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

UniqueIcon count_icon(std::int64_t count, int size) {
  // 99 gives "99", 100 gives "99+", and a negative count is drawn as "0".
  const std::wstring text = count > largest_count_shown
                                ? std::to_wstring(largest_count_shown) + L"+"
                                : std::to_wstring(std::max<std::int64_t>(count, 0));
  const BITMAPINFO format = top_down_bgra_format(static_cast<std::uint32_t>(size));
  void* bits = nullptr;
  const UniqueBitmap colour(CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0));
  const UniqueBitmap mask(CreateBitmap(size, size, 1, 1, nullptr));
  const UniqueDeviceContext context(CreateCompatibleDC(nullptr));
  if (!colour || !mask || !context || bits == nullptr) return nullptr;
  const HGDIOBJ previous_bitmap = SelectObject(context.get(), colour.get());
  // Drawn on black, which stays see-through.
  const UniqueBrush disc(CreateSolidBrush(RGB(0xd0, 0x20, 0x20)));
  const HGDIOBJ previous_brush = SelectObject(context.get(), disc.get());
  const HGDIOBJ previous_pen = SelectObject(context.get(), GetStockObject(NULL_PEN));
  // With the null pen GDI's shape ends a pixel short at the right and bottom; size + 1 lets the
  // disc fill the square.
  Ellipse(context.get(), 0, 0, size + 1, size + 1);
  // A negative height asks for the height of the characters, not of the line. At size 16 "42" gets
  // -11, and the three characters of "99+" get -8 so that they fit the disc.
  const UniqueFont font(CreateFontW(-(size * (text.size() > 2 ? 5 : 7)) / 10, 0, 0, 0, FW_BOLD,
                                    FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH,
                                    L"Segoe UI"));
  const HGDIOBJ previous_font = SelectObject(context.get(), font.get());
  SetTextColor(context.get(), RGB(0xff, 0xff, 0xff));
  SetBkMode(context.get(), TRANSPARENT);
  RECT area{0, 0, size, size};
  DrawTextW(context.get(), text.c_str(), static_cast<int>(text.size()), &area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // GDI may batch its drawing: without the flush the pixels read below could lack some of it.
  GdiFlush();
  // The font and brush are destroyed before the context, and the bitmap goes into the icon, so
  // none of them may stay selected.
  SelectObject(context.get(), previous_font);
  SelectObject(context.get(), previous_pen);
  SelectObject(context.get(), previous_brush);
  SelectObject(context.get(), previous_bitmap);
  // GDI leaves alpha at 0: what it drew is opaque, the rest transparent.
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i) {
    if ((pixels[i] & 0x00ffffff) != 0) pixels[i] |= 0xff000000;
  }
  ICONINFO parts{.fIcon = TRUE, .hbmMask = mask.get(), .hbmColor = colour.get()};
  // The icon gets copies of the bitmaps.
  return UniqueIcon(CreateIconIndirect(&parts));
}

void TaskbarButtons::add(HWND window) {
  windows_.push_back(window);
}

void TaskbarButtons::remove(HWND window) {
  std::erase(windows_, window);
}

VoidResult TaskbarButtons::show(const LauncherEntry& entry) {
  // A window let go of without its destroy notification is gone too.
  std::erase_if(windows_, [](HWND window) { return !IsWindow(window); });
  // Remembered before any window is told, so that a button made later shows the entry even if this
  // update fails.
  shown_ = entry;
  VoidResult result;
  for (const HWND window : windows_) {
    // The first failure is the answer, but the remaining windows are still told.
    if (auto shown = show_on(window, entry); !shown && result) result = shown;
  }
  return result;
}

void TaskbarButtons::button_created(HWND window) {
  // Nobody waits for this answer: a failure shows at the next update.
  if (shown_) static_cast<void>(show_on(window, *shown_));
}

VoidResult TaskbarButtons::show_on(HWND window, const LauncherEntry& entry) {
  // An entry that is not urgent stops the flashing an earlier one began.
  FLASHWINFO flash{
      .cbSize = sizeof(FLASHWINFO),
      .hwnd = window,
      .dwFlags = static_cast<DWORD>(entry.urgent ? FLASHW_TRAY | FLASHW_TIMERNOFG : FLASHW_STOP)};
  // The return value tells the window's earlier state, not success, so there is nothing to check.
  FlashWindowEx(&flash);
  return show_count(window, entry);
}

VoidResult TaskbarButtons::show_count(HWND window, const LauncherEntry& entry) {
  const bool counting = entry.count_visible && entry.count > 0;
  // A taskbar that was never needed is never asked for.
  if (!taskbar_ && !counting) return {};
  // Set before the attempt, so a failed one is not repeated: later counts get the kept error,
  // while updates without a count return above as successes.
  if (!std::exchange(taskbar_asked_, true)) {
    ITaskbarList3* made = nullptr;
    const HRESULT created =
        CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made));
    taskbar_.reset(made);
    const HRESULT ready = SUCCEEDED(created) ? taskbar_->HrInit() : created;
    if (FAILED(ready)) {
      taskbar_.reset();
      taskbar_error_ = taskbar_failure("asking for the taskbar", ready);
    }
  }
  if (!taskbar_) return std::unexpected(taskbar_error_);
  // Without a count the icon stays null, which takes an earlier overlay off the button.
  const UniqueIcon icon =
      counting ? count_icon(entry.count, GetSystemMetrics(SM_CXSMICON)) : nullptr;
  if (counting && !icon) return std::unexpected(std::string("the count could not be drawn"));
  // What a screen reader says of the overlay: the count.
  const std::wstring description = counting ? std::to_wstring(entry.count) : std::wstring();
  const HRESULT set =
      taskbar_->SetOverlayIcon(window, icon.get(), counting ? description.c_str() : nullptr);
  if (FAILED(set)) return std::unexpected(taskbar_failure("the taskbar's overlay icon", set));
  return {};
}

}  // namespace quorvane::platform::win32
