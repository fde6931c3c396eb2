// File drops on the web view, taken over from the runtime: the host's own OLE drop target on
// each of the window's child windows reports drags to the window's observer as DragEvents.
#pragma once

#include <memory>
#include <vector>

#include "platform/win32/window.hpp"

struct IDropTarget;

namespace valdrun::platform::win32 {

// The host's drop target, registered on one child window for as long as it lives.
class DropTarget {
 public:
  DropTarget(Win32Window& window, HWND__* child);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

 private:
  HWND__* child_;
  IDropTarget* handler_;
};

// The drop target as OLE calls it, reporting to the window; the caller holds one reference.
IDropTarget* make_drop_handler(Win32Window& window);

// Replaces the drop target of every child window of the window with the host's.
std::vector<std::unique_ptr<DropTarget>> take_over_drops(Win32Window& window);

}  // namespace valdrun::platform::win32
