/*
 * Answers questions about monitors, DPI and the cursor, and sets the process's DPI awareness,
 * trying newer system calls first and falling back to older ones. A window's DPI falls through to
 * its monitor's, which also gives the scale factor in each monitor description. Failures come back
 * as defaults, an empty optional or 0, not as errors.
 */
#include "platform/win32/display.hpp"

#include <windows.h>

#include "platform/win32/os.hpp"

namespace valdrun::platform::win32 {

namespace {

// Calls that newer systems have, looked up at run time so the program starts on older ones.
template <typename Fn>
Fn lookup(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  // The flag limits the search to the system directory. The module is never freed, so the returned
  // pointers stay valid while the process runs.
  if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return handle ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

constexpr int kProcessPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
constexpr int kMonitorDpiEffective = 0;        // MDT_EFFECTIVE_DPI

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<Monitor>*>(out)->push_back(describe_monitor(monitor));
  return TRUE;
}

}  // namespace

int enable_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  // A call that exists can still refuse, as it does once the awareness has been set, so each
  // result is tested before the next step.
  if (auto set = lookup<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return 1;
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return 2;
  }
  if (auto set = lookup<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set(kProcessPerMonitorDpiAware))) return 3;
  }
  if (auto set = lookup<SetAware>(L"user32.dll", "SetProcessDPIAware")) {
    if (set()) return 4;
  }
  return 0;
}

unsigned window_dpi(HWND window) {
  using GetDpiForWindow = UINT(WINAPI*)(HWND);
  // Looked up once; a null result is kept too.
  static auto get = lookup<GetDpiForWindow>(L"user32.dll", "GetDpiForWindow");
  if (get && window) {
    if (UINT dpi = get(window)) return dpi;
  }
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

unsigned monitor_dpi(HMONITOR monitor) {
  using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static auto get = lookup<GetDpiForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  if (get && monitor && SUCCEEDED(get(monitor, kMonitorDpiEffective, &x, &y)) && x) return x;
  // The screen's device context gives one system-wide DPI, so on this path monitors are not told
  // apart.
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

Monitor describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  Monitor out;
  if (!GetMonitorInfoW(monitor, &info)) return out;
  if (info.szDevice[0]) out.name = narrow(info.szDevice);
  const RECT& r = info.rcMonitor;
  out.position = {r.left, r.top};
  // Right and bottom are exclusive: a monitor from -1920 to 0 is 1920 wide.
  out.size = {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
  // 96 DPI is scale 1, so 144 gives 1.5.
  out.scale_factor = monitor_dpi(monitor) / 96.0;
  return out;
}

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  // The enumeration finishes before it returns, so the callback may write to this local vector.
  EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<Monitor> primary_monitor() {
  // The primary display is the one holding the screen origin.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
  if (!primary) return std::nullopt;
  return describe_monitor(primary);
}

PhysicalPoint cursor_position() {
  POINT p{};
  if (!GetCursorPos(&p)) return {};
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

}  // namespace valdrun::platform::win32
