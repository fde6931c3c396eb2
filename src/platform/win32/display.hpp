// Displays, DPI and the cursor. The process is per-monitor DPI aware, so every coordinate
// here is in physical pixels.
#pragma once

#include "platform/platform.hpp"

struct HWND__;
struct HMONITOR__;

namespace valdrun::platform::win32 {

// Makes the process DPI aware, best first: per-monitor version 2, per-monitor, the older
// per-monitor call (Windows 8.1), system-wide. Calls that the system lacks are skipped.
// Returns which step took effect (1 to 4), or 0 when none did.
int enable_dpi_awareness();

// DPI of a window's monitor and of a monitor, 96 where the system cannot tell.
unsigned window_dpi(HWND__* window);
unsigned monitor_dpi(HMONITOR__* monitor);

Monitor describe_monitor(HMONITOR__* monitor);
std::vector<Monitor> monitors();
std::optional<Monitor> primary_monitor();
PhysicalPoint cursor_position();

}  // namespace valdrun::platform::win32
