// JSON as the page sees it: strict parsing with a nesting bound, and text written the way
// a browser's JSON.stringify would write it (shortest round-trip numbers, null for NaN and
// infinities).
#pragma once

#include <boost/json/value.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"

namespace valdrun::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Deeper input is refused instead of risking the stack.
inline constexpr std::size_t kMaxDepth = 128;

std::expected<value, std::string> parse(std::string_view text);

// A call's arguments, parsed for binding: the tree, and apart from it each member of the
// top-level object whose value is an array of at least kMinByteArray byte values (whole
// numbers from 0 to 255), already as bytes. Such a member is not in the tree.
inline constexpr std::size_t kMinByteArray = 4096;
struct Arguments {
  value tree;
  std::vector<std::pair<std::string, Bytes>> byte_arrays;
};
std::expected<Arguments, std::string> parse_arguments(std::string_view text);

// A text read as parse() reads it, with only part of it built: the members of the top-level
// object named in `built`, and a null in place of each member named in `noted`. Everything
// else is checked and dropped as it is read, so judging a page's message by a few of its
// members costs no memory for the rest of it. Fails exactly where and as parse() fails.
struct Skimmed {
  boost::json::kind root = boost::json::kind::null;
  object members;  // of a top-level object; empty otherwise
};
std::expected<Skimmed, std::string> skim(std::string_view text, std::span<const std::string_view> built,
                                         std::span<const std::string_view> noted = {});

std::string write(const value& v);
void write_to(std::string& out, const value& v);

// A JSON string literal for the text. Invalid UTF-8 is replaced by U+FFFD so the literal is
// always valid JSON.
std::string quote(std::string_view text);
void quote_to(std::string& out, std::string_view text);
// What goes between the quotes of that literal.
void escape_to(std::string& out, std::string_view text);

// A double as JavaScript's Number#toString writes it; "null" when not finite.
void write_number(std::string& out, double d);

}  // namespace valdrun::json
