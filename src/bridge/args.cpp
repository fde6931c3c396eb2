/*
 * Turns the JSON payload of a call into typed C++ arguments, or into the error text that says why
 * an argument does not fit. Args::lookup finds the value under a key, the ArgType conversions
 * check its kind and range, and Args::wrap puts the key and command in front of what they report.
 * Conversions return errors without that prefix, so a conversion can run on an array element as
 * well as on a whole argument. Args refers to the call's command and body without copying them, so
 * the call must outlive it.
 */
#include "bridge/args.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "common/ascii.hpp"

namespace valdrun::bridge {

namespace {

std::string float_text(double d) {
  std::string out;
  // An exponent also marks a float, so text such as "1e300" is left alone; adding ".0" to it would
  // no longer read as a number.
  json::write_number(out, d);
  // A float reads as one even when whole, as "1.0".
  if (std::isfinite(d) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string describe(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case boost::json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_: return "floating point `" + float_text(v.get_double()) + "`";
    case boost::json::kind::string: return "string " + json::quote(v.get_string());
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The view points into v, so v must outlive the result.
std::expected<std::string_view, std::string> ArgType<std::string_view>::from(const json::value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  return std::string_view(v.get_string());
}

std::expected<std::string, std::string> ArgType<std::string>::from(const json::value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  return std::string(v.get_string());
}

std::expected<bool, std::string> ArgType<bool>::from(const json::value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, expected));
  return v.get_bool();
}

namespace {

// A whole number that fits T; type and range errors name the type as expected.
template <typename T>
std::expected<T, std::string> whole_value(const json::value& v, std::string_view expected) {
  // A number of either integer kind that does not fit T falls through to the range error below.
  // For T = std::uint8_t, 300 gives "invalid value: integer `300`, expected u8", while 5.0 is held
  // as a double and gives a type error instead.
  if (v.is_int64()) {
    // std::in_range compares by mathematical value, so -1 is refused for an unsigned T; the cast
    // is made only once the value is known to fit.
    if (std::in_range<T>(v.get_int64())) return static_cast<T>(v.get_int64());
  } else if (v.is_uint64()) {
    if (std::in_range<T>(v.get_uint64())) return static_cast<T>(v.get_uint64());
  } else {
    return std::unexpected(invalid_type(v, expected));
  }
  return std::unexpected("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

std::expected<std::int32_t, std::string> ArgType<std::int32_t>::from(const json::value& v) {
  return whole_value<std::int32_t>(v, expected);
}

std::expected<std::uint32_t, std::string> ArgType<std::uint32_t>::from(const json::value& v) {
  return whole_value<std::uint32_t>(v, expected);
}

std::expected<std::uint16_t, std::string> ArgType<std::uint16_t>::from(const json::value& v) {
  return whole_value<std::uint16_t>(v, expected);
}

std::expected<std::uint8_t, std::string> ArgType<std::uint8_t>::from(const json::value& v) {
  return whole_value<std::uint8_t>(v, expected);
}

namespace {

// An array whose every element converts to T; the first element that does not is the error.
template <typename T>
std::expected<std::vector<T>, std::string> sequence_of(const json::value& v, std::string_view expected) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  std::vector<T> out;
  out.reserve(v.get_array().size());
  for (const auto& element : v.get_array()) {
    auto value = ArgType<T>::from(element);
    // The error names the element's type, not the sequence: [1, 300] read as Bytes reports integer
    // `300` with "expected u8". An empty array gives an empty vector.
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace

std::expected<Bytes, std::string> ArgType<Bytes>::from(const json::value& v) {
  return sequence_of<std::uint8_t>(v, expected);
}

std::expected<std::vector<std::string>, std::string> ArgType<std::vector<std::string>>::from(const json::value& v) {
  return sequence_of<std::string>(v, expected);
}

std::expected<double, std::string> ArgType<double>::from(const json::value& v) {
  if (v.is_double()) return v.get_double();
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return std::unexpected(invalid_type(v, expected));
}

std::expected<ChannelRef, std::string> ArgType<ChannelRef>::from(const json::value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  std::string_view text = v.get_string();
  auto invalid = [&] {
    return std::unexpected("invalid channel value `" + std::string(text) + "`, expected a string in the `" +
                           std::string(kChannelPrefix) + "ID` format");
  };
  // For "__CHANNEL__:7" the marker is at 0 and 12 characters long, so the id is read from "7". The
  // rest of the text after the marker must be the id.
  auto marker = text.find(kChannelPrefix);
  if (marker == std::string_view::npos) return invalid();
  auto id = ascii::whole_u32(text.substr(marker + kChannelPrefix.size()));
  if (!id) return invalid();
  return ChannelRef{*id};
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::expected<std::string, std::string> label_arg(const Call& call, std::string_view own) {
  auto label = Args(call).get_optional<std::string>("label");
  if (!label) return std::unexpected(label.error());
  // The outer layer held an error, handled above; the inner one is empty for an absent or null
  // label.
  if (!*label || (*label)->empty()) return std::string(own);
  return std::move(**label);
}

std::string Args::wrap(std::string_view key, std::string_view message) const {
  return invalid_args(command_, key, message);
}

// Absence is not an error here: it comes back as a null tree pointer, which get reports as a
// missing key and get_optional turns into none. The pointers refer into the call's body, so they
// hold only while that body is unchanged.
std::expected<Args::Found, std::string> Args::lookup(std::string_view key) const {
  if (key.empty()) {
    return std::unexpected(wrap(key, "command " + command_ + " has an argument with no name with a non-optional value"));
  }
  if (std::holds_alternative<Bytes>(body_)) {
    return std::unexpected(wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload"));
  }
  const json::value* payload = std::get_if<json::value>(&body_);
  if (const auto* arguments = std::get_if<json::Arguments>(&body_)) {
    // Byte arrays kept apart are searched first, so one of them wins over a tree member of the
    // same name.
    for (const auto& [name, bytes] : arguments->byte_arrays) {
      if (name == key) return &bytes;
    }
    payload = &arguments->tree;
  }
  // By now payload must point at a tree, either the body itself or the one inside Arguments. The
  // cast picks the variant's alternative, since a bare nullptr would fit both pointer types.
  if (!payload->is_object()) return static_cast<const json::value*>(nullptr);  // not an object: it has no keys
  return payload->get_object().if_contains(key);
}

std::expected<Bytes, std::string> Args::take_bytes(std::string_view key) {
  // Only an Args built from a non-const Call has owned_body_; otherwise the bytes are copied
  // through get.
  if (auto* arguments = owned_body_ ? std::get_if<json::Arguments>(owned_body_) : nullptr) {
    auto& members = arguments->byte_arrays;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->first != key) continue;
      Bytes bytes = std::move(it->second);
      // The entry goes with its contents, so a later read of this key cannot mistake the emptied
      // vector for an empty argument.
      members.erase(it);
      return bytes;
    }
  }
  return get<Bytes>(key);
}

// The result is a temporary in from_byte_array. A std::string_view read from it cannot dangle,
// because an array is refused as a string before any view is made.
json::value Args::as_numbers(const Bytes& bytes) {
  json::array numbers;
  numbers.reserve(bytes.size());
  for (std::uint8_t b : bytes) numbers.emplace_back(b);
  return numbers;
}

}  // namespace valdrun::bridge
