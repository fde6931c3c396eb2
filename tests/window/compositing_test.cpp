/*
 * Runs compositing_for over a table of GL renderer names and checks that software renderers, an
 * empty name and no name at all give NotComposited, while names of graphics hardware give
 * Composited.
 */
#include "window/compositing.hpp"

#include <gtest/gtest.h>

namespace valdrun::window {
namespace {

TEST(Compositing, SoftwareRenderersAndNoGlDrawWithoutCompositingAGpuComposites) {
  struct Case {
    std::optional<std::string_view> renderer;
    Compositing want;
  };
  // The zink entry names llvmpipe only inside brackets and LLVMPIPE is in capitals, so matching
  // looks anywhere and ignores case. "LLVM" alone decides nothing: the Radeon name contains it
  // too.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::NotComposited},
      {"softpipe", Compositing::NotComposited},
      {"Software Rasterizer", Compositing::NotComposited},
      {"Mesa X11 swrast", Compositing::NotComposited},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", Compositing::NotComposited},
      {"LLVMPIPE", Compositing::NotComposited},
      {std::nullopt, Compositing::NotComposited},
      {"", Compositing::NotComposited},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
       Compositing::Composited},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::Composited},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::Composited},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", Compositing::Composited},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compositing_for(c.renderer), c.want) << c.renderer.value_or("(none)");
  }
}

}  // namespace
}  // namespace valdrun::window
