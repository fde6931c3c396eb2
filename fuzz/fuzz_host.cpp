#include "fuzz_host.hpp"

namespace valdrun::fuzz {

std::pair<std::string_view, std::string_view> first_line(std::string_view input) {
  auto end = input.find('\n');
  // "a" and "a\n" both give an empty rest.
  if (end == std::string_view::npos) return {input, {}};
  return {input.substr(0, end), input.substr(end + 1)};
}

}  // namespace valdrun::fuzz

// What the whole-host targets ask of ASan unless ASAN_OPTIONS says otherwise. An input makes
// thousands of allocations, and recording the stack of each one took a quarter of its time
// at the default depth of 30 frames; ten still name the calls above the library's own frames.
// Nothing is found less: only the allocation and free stacks of a report are shorter, and a
// finding replays from its input alone, with ASAN_OPTIONS=malloc_context_size=30 for the
// whole stacks.
extern "C" const char* __asan_default_options() { return "malloc_context_size=10"; }
