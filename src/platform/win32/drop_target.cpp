/*
 * Reads the file list out of an OLE drag and reports the drag's phases to the window in client
 * coordinates. Entering decides whether the drag carries files and keeps the answer in a flag;
 * later phases are reported only while it is set, and leaving or dropping clears it. Registration
 * needs OLE initialised on the calling thread.
 */
#include "platform/win32/drop_target.hpp"

#include <windows.h>
// after windows.h
#include <ole2.h>
#include <shellapi.h>

#include <optional>

#include "platform/win32/com.hpp"
#include "platform/win32/message_loop.hpp"

namespace valdrun::platform::win32 {

namespace {

// The files a drag carries; none when it carries no files (text, say).
std::optional<std::vector<std::filesystem::path>> dragged_files(IDataObject* data) {
  if (!data) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  // The drop handle is the memory handle itself; DragQueryFileW locks it.
  auto drop = static_cast<HDROP>(medium.hGlobal);
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length leaves out the terminator: a path of 8 characters needs a buffer of 9, cut back
    // to 8 afterwards.
    UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    paths.emplace_back(std::move(path));
  }
  // Frees the memory behind the drop handle, so it has to follow the last query.
  ReleaseStgMedium(&medium);
  return paths;
}

// Reference counting keeps the handler alive but not the window, which it holds by plain
// reference: the window must outlive every reference to the handler.
class DropHandler final : public ComObject<IDropTarget, &IID_IDropTarget> {
 public:
  explicit DropHandler(Win32Window& window) : window_(window) {}

  // Only drags of files are the host's, as on Linux; others are refused.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    auto files = dragged_files(data);
    active_ = files.has_value();
    if (active_) report(DragEvent::Phase::Enter, std::move(*files), at);
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    // Paths are sent on entering and dropping only; here the list is empty.
    if (active_) report(DragEvent::Phase::Over, {}, at);
    return answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    // Clears the flag and reports only if it was set, so a refused drag leaves silently.
    if (!std::exchange(active_, false)) return S_OK;
    guarded([&] { window_.report_drag(DragEvent{.phase = DragEvent::Phase::Leave, .paths = {}}); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    auto files = dragged_files(data);
    // The flag is cleared even when the files cannot be read this time; the drop is then refused.
    if (std::exchange(active_, false) && files) {
      report(DragEvent::Phase::Drop, std::move(*files), at);
      return answer(effect, true);
    }
    return answer(effect, false);
  }

 private:
  HRESULT answer(DWORD* effect) const { return answer(effect, active_); }
  static HRESULT answer(DWORD* effect, bool taken) {
    if (effect) *effect = taken ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  void report(DragEvent::Phase phase, std::vector<std::filesystem::path> paths, POINTL at) {
    POINT p{at.x, at.y};
    // OLE passes screen coordinates. With the client area's corner at (100, 50), a point at (130,
    // 90) becomes (30, 40).
    if (window_.hwnd()) ScreenToClient(window_.hwnd(), &p);
    guarded([&] {
      window_.report_drag(DragEvent{.phase = phase,
                                    .paths = std::move(paths),
                                    .x = static_cast<double>(p.x),
                                    .y = static_cast<double>(p.y)});
    });
  }

  Win32Window& window_;
  bool active_ = false;  // a drag of files is over the window
};

BOOL CALLBACK collect_child(HWND child, LPARAM out) {
  reinterpret_cast<std::vector<HWND>*>(out)->push_back(child);
  return TRUE;
}

}  // namespace

IDropTarget* make_drop_handler(Win32Window& window) {
  return new DropHandler(window);
}

DropTarget::DropTarget(Win32Window& window, HWND child) : child_(child), handler_(make_drop_handler(window)) {
  // Registering fails on a window that already has a target, so the existing one is removed first.
  RevokeDragDrop(child_);
  RegisterDragDrop(child_, handler_);
}

DropTarget::~DropTarget() {
  // Revoking drops OLE's reference; the release after it gives up the one held since creation.
  RevokeDragDrop(child_);
  handler_->Release();
}

std::vector<std::unique_ptr<DropTarget>> take_over_drops(Win32Window& window) {
  std::vector<HWND> children;
  // Visits nested descendants too, but children created later are not covered.
  if (window.hwnd()) EnumChildWindows(window.hwnd(), collect_child, reinterpret_cast<LPARAM>(&children));
  std::vector<std::unique_ptr<DropTarget>> targets;
  for (HWND child : children) targets.push_back(std::make_unique<DropTarget>(window, child));
  return targets;
}

}  // namespace valdrun::platform::win32
