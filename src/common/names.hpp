// The names of an enumeration as the page writes them: one table gives both the names and
// the text that refuses a name it does not hold.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace valdrun {

template <typename E, std::size_t N>
class NameTable {
 public:
  using Entry = std::pair<E, std::string_view>;
  constexpr explicit NameTable(std::array<Entry, N> entries) : entries_(entries) {}

  // The first name listed for value.
  constexpr std::string_view name(E value) const {
    for (const auto& [e, name] : entries_) {
      if (e == value) return name;
    }
    return {};
  }

  constexpr std::optional<E> find(std::string_view name) const {
    for (const auto& [e, known] : entries_) {
      if (known == name) return e;
    }
    return std::nullopt;
  }

  // "unknown variant `X`, expected one of `A`, `B`, `C`" (with one name "expected `A`", with
  // two "expected `A` or `B`").
  std::string unknown(std::string_view name) const {
    std::string text = "unknown variant `" + std::string(name) + "`, expected ";
    if constexpr (N > 2) text += "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) text += N == 2 ? " or " : ", ";
      text += '`';
      text += entries_[i].second;
      text += '`';
    }
    return text;
  }

  constexpr const std::array<Entry, N>& entries() const { return entries_; }

 private:
  std::array<Entry, N> entries_;
};

}  // namespace valdrun
