// The JSON readers and the writer. Whatever the reader takes, the writer writes as JSON that
// reads back to the same value (numbers exactly: reading is correctly rounded and writing is
// shortest round trip); whatever it refuses, it refuses with a reason; the arguments reader
// takes exactly what the reader takes and reads the same value; any text is a string the
// writer quotes into valid JSON.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json.hpp"

namespace {

using valdrun::json::value;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The same value, where a number may have changed its kind (1.0 is written "1" and read back
// as an integer) but not its value, and a number too large for a double is written as null,
// as a browser writes it.
bool same(const value& a, const value& b) {
  if (a.is_number()) {
    double x = a.to_number<double>();
    if (!std::isfinite(x)) return b.is_null();
    return b.is_number() && b.to_number<double>() == x;
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.get_array();
    const auto& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_object();
    const auto& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->key() != j->key() || !same(i->value(), j->value())) return false;
    }
    return true;
  }
  return a == b;
}

// The arguments reader's value with its byte arrays put back as arrays of numbers.
value rebuilt(valdrun::json::Arguments arguments) {
  for (auto& [key, bytes] : arguments.byte_arrays) {
    valdrun::json::array numbers;
    for (auto byte : bytes) numbers.emplace_back(byte);
    arguments.tree.get_object()[key] = std::move(numbers);
  }
  return std::move(arguments.tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valdrun;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto quoted = json::parse(json::quote(input));
  if (!quoted || !quoted->is_string()) fail("a quoted text does not read back as a string", input);

  // Text that needs no escaping is copied in runs found a word at a time; character by
  // character the same text must come out.
  if (std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string by_character;
    for (char c : input) json::escape_to(by_character, std::string_view(&c, 1));
    if (json::quote(input) != "\"" + by_character + "\"") fail("escaping runs and single characters disagree on", input);
  }

  auto read = json::parse(input);
  auto arguments = json::parse_arguments(input);
  // The skimming reader builds two members of a top-level object and notes a third.
  static constexpr std::string_view kBuilt[] = {"a", "b"};
  static constexpr std::string_view kNoted[] = {"c"};
  auto skimmed = json::skim(input, kBuilt, kNoted);
  if (read.has_value() != arguments.has_value()) fail("the two readers disagree on", input);
  if (read.has_value() != skimmed.has_value()) fail("the skimming reader disagrees on", input);
  if (!read) {
    if (read.error().empty()) fail("refused without a reason", input);
    if (read.error() != skimmed.error()) fail("the skimming reader refuses otherwise", input);
    return 0;
  }
  if (skimmed->root != read->kind()) fail("the skimming reader sees another kind of value in", input);
  if (read->is_object()) {
    const auto& whole = read->get_object();
    for (auto name : kBuilt) {
      const auto* full = whole.if_contains(name);
      const auto* part = skimmed->members.if_contains(name);
      if ((full == nullptr) != (part == nullptr) || (full && *full != *part)) fail("the skimming reader builds another member from", input);
    }
    if ((whole.if_contains("c") == nullptr) != (skimmed->members.if_contains("c") == nullptr)) {
      fail("the skimming reader notes another member from", input);
    }
  }
  if (rebuilt(std::move(*arguments)) != *read) fail("the arguments reader reads another value from", input);

  std::string once = json::write(*read);
  auto again = json::parse(once);
  if (!again) fail("the writer wrote what the reader refuses", once);
  if (!same(*read, *again)) fail("changed through a round trip", once);
  if (json::write(*again) != once) fail("written differently the second time", once);
  return 0;
}
