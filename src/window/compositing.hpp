// Whether the web view composites its page with GL, chosen from the machine's GL renderer.
// A GPU composites video and WebGL without copies. Mesa's software renderers do every GL
// call on the CPU, and compositing a 720p60 stream through one costs four to five cores
// where drawing it without compositing costs under one; so where GL is done in software
// (or there is no GL at all) the page is drawn without compositing.
#pragma once

#include <optional>
#include <string_view>

namespace valdrun::window {

enum class Compositing { Composited, NotComposited };

// True for the names software GL renderers give as GL_RENDERER ("llvmpipe (LLVM 15.0.6,
// 256 bits)", "softpipe", "Software Rasterizer", a layered driver over one such as "zink
// (llvmpipe ...)").
bool is_software_renderer(std::string_view renderer);

// `renderer` is none when no GL context could be made on the display.
Compositing compositing_for(std::optional<std::string_view> renderer);

}  // namespace valdrun::window
