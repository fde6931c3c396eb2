// The path rules in both flavours on any text. Beyond not failing: a path's parts lie inside
// it, its parent is a prefix of it, and a path appended inside a folder never leaves it.
// Input: paths separated by line breaks; the first is the one examined.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/path_rules.hpp"

namespace {

using namespace valdrun::services::paths;

void check(PathFlavour flavour, std::string_view path, std::span<const std::string> more) {
  std::size_t last_end = 0;
  for (const auto& component : components(flavour, path)) {
    if (component.end > path.size() || component.end < last_end) std::abort();
    last_end = component.end;
  }
  if (auto up = parent(flavour, path); up && !path.starts_with(*up)) std::abort();
  if (auto name = file_name(flavour, path); name && path.find(*name) == std::string_view::npos) std::abort();

  const std::string folder = flavour == PathFlavour::Windows ? "C:\\data\\app" : "/data/app";
  std::string inside = append_inside(flavour, folder, path);
  if (!inside.starts_with(folder)) std::abort();
  for (const auto& component : components(flavour, std::string_view(inside).substr(folder.size()))) {
    using enum Component::Kind;
    if (component.kind == ParentDir || component.kind == Prefix) std::abort();
  }

  (void)normalize(flavour, path);
  (void)dirname(flavour, path);
  (void)extname(flavour, path);
  (void)basename(flavour, path, more.empty() ? std::nullopt : std::optional<std::string_view>(more[0]));
  (void)join(flavour, more);
  (void)resolve(flavour, folder, more);
  (void)plain_form(flavour, std::string(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= input.size();) {
    auto end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    parts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::string_view first = parts.front();
  std::span<const std::string> more(parts.begin() + 1, parts.end());
  check(PathFlavour::Windows, first, more);
  check(PathFlavour::Posix, first, more);
  return 0;
}
