// Argument binding: a command's row names its arguments' keys, its function's parameters
// give their types, and the runner binds them in that order before the command runs; the
// first that fails is the answer, with the complete error text the page sees.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

// "invalid args `key` for command `cmd`: message", the error of every argument that fails.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);

// The label a call names with its optional "label" argument; absent, null or empty: own.
std::expected<std::string, std::string> label_arg(const Call& call, std::string_view own);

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

// --- Binding a command's parameters from its row ----------------------------------------

// An argument's key as a template argument, so that a row's keys are part of its function.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT: a literal
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A parameter type that binds itself from kKeys keys, with the command's leading arguments
// at hand (a lookup that must come before the next key is read, for instance).
template <typename T>
concept SelfBinding = requires { T::kKeys; };

// How a parameter of type T is bound from its key: T required, std::optional<T> absent or
// null as none, Bytes handed over from the payload (read once), and a SelfBinding type by
// itself.
template <typename T>
struct Param {
  static constexpr std::size_t keys = 1;
  template <typename... Context>
  static std::expected<T, std::string> bind(Args& args, std::span<const std::string_view> key, Context&...) {
    return args.get<T>(key[0]);
  }
};
template <typename T>
struct Param<std::optional<T>> {
  static constexpr std::size_t keys = 1;
  template <typename... Context>
  static std::expected<std::optional<T>, std::string> bind(Args& args, std::span<const std::string_view> key,
                                                          Context&...) {
    return args.get_optional<T>(key[0]);
  }
};
template <>
struct Param<Bytes> {
  static constexpr std::size_t keys = 1;
  template <typename... Context>
  static std::expected<Bytes, std::string> bind(Args& args, std::span<const std::string_view> key, Context&...) {
    return args.take_bytes(key[0]);
  }
};
template <SelfBinding T>
struct Param<T> {
  static constexpr std::size_t keys = T::kKeys;
  template <typename... Context>
  static std::expected<T, std::string> bind(Args& args, std::span<const std::string_view> key,
                                            Context&... context) {
    return T::bind(args, key, context...);
  }
};

namespace detail {

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Parameters = std::tuple<A...>;
};

template <std::size_t From, typename Tuple, std::size_t... I>
auto drop(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<From + I, Tuple>...>;

// The parameters of fn after its first `leading` ones: those the row's keys bind.
template <auto fn, std::size_t leading>
using BoundParameters = decltype(drop<leading, typename Signature<decltype(fn)>::Parameters>(
    std::make_index_sequence<std::tuple_size_v<typename Signature<decltype(fn)>::Parameters> - leading>()));

template <typename P>
using ParamOf = Param<std::remove_cvref_t<P>>;

template <typename Tuple>
struct KeyCount;
template <typename... P>
struct KeyCount<std::tuple<P...>> {
  static constexpr std::size_t value = (ParamOf<P>::keys + ... + 0);
};

// Binds P... in order from keys[at...], then gives them all to done; stops at the first
// that fails.
template <std::size_t at, typename... P>
struct BindFrom {
  template <typename Done, typename... Context>
  static Answer run(Args&, std::span<const std::string_view>, Done&& done, Context&...) {
    return done();
  }
};
template <std::size_t at, typename First, typename... Rest>
struct BindFrom<at, First, Rest...> {
  template <typename Done, typename... Context>
  static Answer run(Args& args, std::span<const std::string_view> keys, Done&& done, Context&... context) {
    using Binding = ParamOf<First>;
    auto value = Binding::bind(args, keys.subspan(at, Binding::keys), context...);
    if (!value) return std::unexpected(std::move(value.error()));
    return BindFrom<at + Binding::keys, Rest...>::run(
        args, keys,
        [&](auto&&... later) { return done(std::move(*value), std::forward<decltype(later)>(later)...); },
        context...);
  }
};

template <typename Tuple>
struct Binder;
template <typename... P>
struct Binder<std::tuple<P...>> {
  template <typename Done, typename... Context>
  static Answer run(Args& args, std::span<const std::string_view> keys, Done&& done, Context&... context) {
    return BindFrom<0, P...>::run(args, keys, std::forward<Done>(done), context...);
  }
};

template <auto fn>
using Owner = std::remove_reference_t<std::tuple_element_t<0, typename Signature<decltype(fn)>::Parameters>>;

}  // namespace detail

// Calls fn with the leading arguments given here, then one argument for each of its further
// parameters, bound from the keys in order.
template <auto fn, Key... keys, typename... Leading>
Answer call_bound(Args& args, Leading&... leading) {
  using Parameters = detail::BoundParameters<fn, sizeof...(Leading)>;
  static_assert(detail::KeyCount<Parameters>::value == sizeof...(keys),
                "a row names one key for each argument its command binds");
  static constexpr std::array<std::string_view, sizeof...(keys)> kNames{keys.view()...};
  return detail::Binder<Parameters>::run(
      args, kNames, [&](auto&&... bound) { return fn(leading..., std::forward<decltype(bound)>(bound)...); },
      leading...);
}

// A row's function: fn(family, call, arguments...), the arguments bound from keys.
template <auto fn, Key... keys>
Answer bound(detail::Owner<fn>& family, const Call& call, Args& args) {
  return call_bound<fn, keys...>(args, family, call);
}

}  // namespace valdrun::bridge
