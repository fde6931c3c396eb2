#include "platform/win32/drop_target.hpp"

#include <windows.h>
// after windows.h
#include <ole2.h>
#include <shellapi.h>

#include <atomic>

#include "platform/win32/message_loop.hpp"

namespace valdrun::platform::win32 {

namespace {

std::vector<std::filesystem::path> dropped_files(IDataObject* data) {
  std::vector<std::filesystem::path> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      DragQueryFileW(drop, i, path.data(), length + 1);
      path.resize(length);
      paths.emplace_back(std::move(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

class DropHandler final : public IDropTarget {
 public:
  explicit DropHandler(Win32Window& window) : window_(window) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    report(DragEvent::Phase::Enter, dropped_files(data), at);
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    report(DragEvent::Phase::Over, {}, at);
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    guarded([&] { window_.report_drag(DragEvent{.phase = DragEvent::Phase::Leave, .paths = {}}); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    report(DragEvent::Phase::Drop, dropped_files(data), at);
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }

 private:
  void report(DragEvent::Phase phase, std::vector<std::filesystem::path> paths, POINTL at) {
    POINT p{at.x, at.y};
    if (window_.hwnd()) ScreenToClient(window_.hwnd(), &p);
    guarded([&] {
      window_.report_drag(DragEvent{.phase = phase,
                                    .paths = std::move(paths),
                                    .x = static_cast<double>(p.x),
                                    .y = static_cast<double>(p.y)});
    });
  }

  Win32Window& window_;
  std::atomic<ULONG> refs_{1};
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
  RevokeDragDrop(child_);
  RegisterDragDrop(child_, handler_);
}

DropTarget::~DropTarget() {
  RevokeDragDrop(child_);
  handler_->Release();
}

std::vector<std::unique_ptr<DropTarget>> take_over_drops(Win32Window& window) {
  std::vector<HWND> children;
  if (window.hwnd()) EnumChildWindows(window.hwnd(), collect_child, reinterpret_cast<LPARAM>(&children));
  std::vector<std::unique_ptr<DropTarget>> targets;
  for (HWND child : children) targets.push_back(std::make_unique<DropTarget>(window, child));
  return targets;
}

}  // namespace valdrun::platform::win32
