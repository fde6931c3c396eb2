// Argument binding: every command declares its arguments by type and key, and gets either
// the value or the complete error text the page sees.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bridge/family.hpp"
#include "common/bytes.hpp"
#include "common/json.hpp"

namespace valdrun::bridge {

// How an unexpected JSON value is named in type errors: "integer `5`", "null", ...
std::string describe(const json::value& v);
// "invalid type: <description>, expected <expected>"
std::string invalid_type(const json::value& v, std::string_view expected);

// A page channel handed over as an argument: "__CHANNEL__:" and its id.
struct ChannelRef {
  std::uint32_t id = 0;
};
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Conversions from JSON, one per argument type. `expected` names the type in errors.
template <typename T>
struct ArgType;

template <>
struct ArgType<std::string_view> {
  static constexpr std::string_view expected = "a borrowed string";
  static std::expected<std::string_view, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::string> {
  static constexpr std::string_view expected = "a string";
  static std::expected<std::string, std::string> from(const json::value& v);
};
template <>
struct ArgType<bool> {
  static constexpr std::string_view expected = "a boolean";
  static std::expected<bool, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::int32_t> {
  static constexpr std::string_view expected = "i32";
  static std::expected<std::int32_t, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::uint32_t> {
  static constexpr std::string_view expected = "u32";
  static std::expected<std::uint32_t, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::uint16_t> {
  static constexpr std::string_view expected = "u16";
  static std::expected<std::uint16_t, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::uint8_t> {
  static constexpr std::string_view expected = "u8";
  static std::expected<std::uint8_t, std::string> from(const json::value& v);
};
template <>
struct ArgType<std::vector<std::string>> {
  static constexpr std::string_view expected = "a sequence";
  static std::expected<std::vector<std::string>, std::string> from(const json::value& v);
};
// An array of byte values (0 to 255).
template <>
struct ArgType<Bytes> {
  static constexpr std::string_view expected = "a sequence";
  static std::expected<Bytes, std::string> from(const json::value& v);
};
template <>
struct ArgType<double> {
  static constexpr std::string_view expected = "f64";
  static std::expected<double, std::string> from(const json::value& v);
};
template <>
struct ArgType<json::value> {
  static std::expected<json::value, std::string> from(const json::value& v) { return v; }
};
template <>
struct ArgType<ChannelRef> {
  static std::expected<ChannelRef, std::string> from(const json::value& v);
};

// Reads the named arguments of one call. Views returned by get<std::string_view> point into
// the call's payload and live as long as it.
class Args {
 public:
  explicit Args(const Call& call) : command_(call.command), body_(call.body) {}
  explicit Args(Call& call) : command_(call.command), body_(call.body), owned_body_(&call.body) {}

  // A required argument.
  template <typename T>
  std::expected<T, std::string> get(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return std::unexpected(found.error());
    return read<T>(key, *found);
  }

  // An optional argument: absent and null both give none.
  template <typename T>
  std::expected<std::optional<T>, std::string> get_optional(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return std::unexpected(found.error());
    if (const json::value* const* v = std::get_if<const json::value*>(&*found); v && (*v == nullptr || (*v)->is_null())) {
      return std::optional<T>{};
    }
    auto value = read<T>(key, *found);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  // A required array of byte values, read for the last time: a long one is handed over
  // instead of copied, and the call's payload no longer holds it.
  std::expected<Bytes, std::string> take_bytes(std::string_view key);

  // The complete argument error for key: "invalid args `key` for command `cmd`: message".
  std::string wrap(std::string_view key, std::string_view message) const;

 private:
  // The value under key: a tree node (null when absent) or a byte array kept apart from the
  // tree; an error for a bytes payload or a nameless key.
  using Found = std::variant<const json::value*, const Bytes*>;
  std::expected<Found, std::string> lookup(std::string_view key) const;

  // The value found under key as a T; a key that is absent is missing.
  template <typename T>
  std::expected<T, std::string> read(std::string_view key, const Found& found) const {
    if (const Bytes* const* bytes = std::get_if<const Bytes*>(&found)) return from_byte_array<T>(key, **bytes);
    const json::value* v = std::get<const json::value*>(found);
    if (v == nullptr) return std::unexpected(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
    return convert<T>(key, *v);
  }

  template <typename T>
  std::expected<T, std::string> convert(std::string_view key, const json::value& v) const {
    auto value = ArgType<T>::from(v);
    if (!value) return std::unexpected(wrap(key, value.error()));
    return value;
  }

  // A byte array kept apart reads like the array of numbers it was.
  template <typename T>
  std::expected<T, std::string> from_byte_array(std::string_view key, const Bytes& bytes) const {
    if constexpr (std::is_same_v<T, Bytes>) {
      return bytes;
    } else {
      return convert<T>(key, as_numbers(bytes));
    }
  }
  static json::value as_numbers(const Bytes& bytes);

  const std::string& command_;
  const Body& body_;
  Body* owned_body_ = nullptr;  // set when the call may give its byte arrays away
};

}  // namespace valdrun::bridge
