// The window the program opens, as the backend's tests create it.
#pragma once

#include "config/context.hpp"

namespace valdrun::platform::win32 {

inline config::WindowConfig main_window() {
  config::WindowConfig config;
  config.label = "main";
  config.title = "Valdrun";
  return config;
}

}  // namespace valdrun::platform::win32
