// The host's drop target as OLE drives it, with a hand-made data object: drags of files
// reach the window's observer as the same DragEvents as on Linux, at client-area positions;
// drags of anything else are refused and not reported.
#include <windows.h>
// after windows.h
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/win32/com.hpp"
#include "platform/win32/drop_target.hpp"
#include "platform/win32/win32_platform.hpp"
#include "platform/win32/window.hpp"
#include "win32/main_window.hpp"

namespace valdrun::platform::win32 {
namespace {

// A data object as a file manager offers it: CF_HDROP in global memory (or no files at all).
class FileDrag final : public ComObject<IDataObject, &IID_IDataObject> {
 public:
  // With has_files false the object offers no format at all, which stands for a drag of something
  // other than files.
  explicit FileDrag(std::vector<std::wstring> files, bool has_files = true)
      : files_(std::move(files)), has_files_(has_files) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    // Counts the characters of a double-terminated list: each name with its own terminator, plus
    // one for the end. Names of 1 and 2 characters need 1 + 2 + 3 = 6.
    std::size_t chars = 1;
    for (const auto& file : files_) chars += file.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the offset from the start of the structure to the names, which follow it directly
    // here; fWide marks them as UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* out = reinterpret_cast<wchar_t*>(drop + 1);
    // Copies each name together with its terminator and leaves out just behind it, where the next
    // name or the final terminator goes.
    for (const auto& file : files_) out = std::copy(file.c_str(), file.c_str() + file.size() + 1, out);
    *out = L'\0';
    GlobalUnlock(memory);
    *medium = STGMEDIUM{};
    medium->tymed = TYMED_HGLOBAL;
    // The medium was zeroed, so pUnkForRelease is null. By the OLE rules the receiver then owns
    // the memory and frees it with ReleaseStgMedium.
    medium->hGlobal = memory;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // tymed is a bit mask, as a caller may accept several kinds of storage, so it is tested for
    // the global memory bit instead of compared.
    bool files = has_files_ && format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL);
    return files ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::vector<std::wstring> files_;
  bool has_files_;
};

struct DragRecorder final : WindowObserver {
  std::vector<DragEvent> drags;
  void files_dragged(const DragEvent& drag) override { drags.push_back(drag); }
};

TEST(Win32DropTarget, FileDragsReachTheObserverAtClientPositionsAndOtherDragsAreRefused) {
  Win32Platform platform;
  ASSERT_TRUE(platform.create_event_loop());
  auto window = Win32Window::create(main_window(), config::Icon{});
  ASSERT_TRUE(window) << window.error();
  DragRecorder recorder;
  (*window)->set_observer(&recorder);
  Com<IDropTarget> target(make_drop_handler(**window));

  // OLE passes screen coordinates. Converting from client coordinates here lets the test name the
  // positions it expects back in the events, wherever the window was placed.
  auto screen = [&](LONG x, LONG y) {
    POINT p{x, y};
    ClientToScreen((*window)->hwnd(), &p);
    return POINTL{p.x, p.y};
  };
  // The names cover a space, letters outside ASCII and a character that takes two UTF-16 units.
  const std::vector<std::wstring> files = {L"C:\\Games\\save 1.dat",
                                           L"D:\\Bilder\\Gr\u00F6\u00DFe \U0001F3AE.png"};
  const std::vector<std::filesystem::path> paths(files.begin(), files.end());
  Com<IDataObject> drag(new FileDrag(files));
  DWORD effect = DROPEFFECT_NONE;

  // Over the window and out again, then in and dropped.
  target->DragEnter(drag.get(), MK_LBUTTON, screen(25, 40), &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  target->DragOver(MK_LBUTTON, screen(30, 45), &effect);
  target->DragLeave();
  target->DragEnter(drag.get(), MK_LBUTTON, screen(5, 6), &effect);
  // Cleared so that the copy effect checked below must come from Drop and not be left over from
  // DragEnter.
  effect = DROPEFFECT_NONE;
  target->Drop(drag.get(), 0, screen(7, 8), &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});

  using Phase = DragEvent::Phase;
  ASSERT_EQ(recorder.drags.size(), 5u);
  // Only Enter and Drop carry the paths. Over has just its position, and Leave has neither, so its
  // coordinates stay zero.
  const std::tuple<Phase, std::vector<std::filesystem::path>, double, double> expected[] = {
      {Phase::Enter, paths, 25, 40}, {Phase::Over, {}, 30, 45},  {Phase::Leave, {}, 0, 0},
      {Phase::Enter, paths, 5, 6},   {Phase::Drop, paths, 7, 8},
  };
  for (std::size_t i = 0; i < recorder.drags.size(); ++i) {
    const auto& [phase, want_paths, x, y] = expected[i];
    const auto& got = recorder.drags[i];
    EXPECT_EQ(got.phase, phase) << i;
    EXPECT_EQ(got.paths, want_paths) << i;
    EXPECT_EQ(got.x, x) << i;
    EXPECT_EQ(got.y, y) << i;
  }

  // Dragged text carries no files: the drop target refuses it and the page hears nothing.
  recorder.drags.clear();
  Com<IDataObject> text(new FileDrag({}, false));
  // Starts at copy, so the check passes only if the target itself writes the refusal.
  effect = DROPEFFECT_COPY;
  target->DragEnter(text.get(), MK_LBUTTON, screen(1, 1), &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  target->DragOver(MK_LBUTTON, screen(2, 2), &effect);
  // The whole sequence is played after the refusal, Drop included, to show that none of the later
  // calls turns the drag into an event or changes the effect back.
  target->Drop(text.get(), 0, screen(2, 2), &effect);
  target->DragLeave();
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  EXPECT_TRUE(recorder.drags.empty());
}

}  // namespace
}  // namespace valdrun::platform::win32
