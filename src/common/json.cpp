#include "common/json.hpp"

#include <boost/json/error.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/json/parse_options.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace valdrun::json {

namespace {

// What Boost.JSON's parser asks of every handler besides its events.
struct HandlerBase {
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
};

// Builds the tree as Boost.JSON's own parser does, with two differences.
// - A number that has a fraction or an exponent is read again with std::from_chars, which
//   rounds correctly. The parser's own conversion can be one unit off in the last place, and a
//   page must get back exactly the number it sent.
// - For arguments, a member of the top-level object whose value is a long array of byte
//   values is collected as bytes and left out of the tree: a tree node per number would take
//   16 bytes each, and its array the parser's growing value stack as well.
class TreeBuilder : public HandlerBase {
 public:
  TreeBuilder(bool collect_byte_arrays, std::size_t text_size)
      : collect_(collect_byte_arrays), text_size_(text_size) {
    stack_.reset();
  }

  Arguments release() {
    Arguments out{.tree = stack_.release(), .byte_arrays = std::move(byte_arrays_)};
    // A member that came earlier under the same key lost to the byte array.
    for (const auto& [key, bytes] : out.byte_arrays) out.tree.get_object().erase(key);
    return out;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    before_value();
    if (depth_++ == 0) root_is_object_ = true;
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    --depth_;
    stack_.push_object(depth_ == 0 ? n - members_left_out_ : n);
    return true;
  }
  bool on_array_begin(error_code&) {
    if (member_level()) {
      collecting_ = true;  // its key waits: the member may not go into the tree
    } else {
      before_value();
    }
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    --depth_;
    if (collecting_ && depth_ == 1) {
      collecting_ = false;
      if (bytes_.size() >= kMinByteArray) {
        std::erase_if(byte_arrays_, [&](const auto& member) { return member.first == key_; });
        byte_arrays_.emplace_back(std::exchange(key_, {}), std::exchange(bytes_, {}));
        key_waits_ = false;
        ++members_left_out_;
        return true;
      }
      put_collected_back();
    }
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (member_level()) return key_.append(s.data(), s.size()), true;
    return stack_.push_chars(s), true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (member_level()) {
      key_.append(s.data(), s.size());
      key_waits_ = true;
      return true;
    }
    return stack_.push_key(s), true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    before_value();
    return stack_.push_chars(s), true;
  }
  bool on_string(string_view s, std::size_t n, error_code&) {
    if (n == s.size()) before_value();  // the first part of a string already did
    return stack_.push_string(s), true;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    if (collecting_ && depth_ == 2 && i >= 0 && i <= 0xFF) {
      // Once an array is long enough to be kept apart, room for the most it can hold (two
      // characters a number, with the comma) is taken at once: it is only address space until
      // written, and the bytes are never moved again as they grow.
      if (bytes_.size() == kMinByteArray) bytes_.reserve(text_size_ / 2);
      bytes_.push_back(static_cast<std::uint8_t>(i));
      return true;
    }
    before_value();
    return stack_.push_int64(i), true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    before_value();
    return stack_.push_uint64(u), true;
  }
  bool on_double(double approximate, string_view text, error_code&) {
    before_value();
    // The whole document is written in one piece, so `text` is the number's whole text.
    double exact = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
    // Out of range: the parser's own infinity or zero is what a browser reads too.
    stack_.push_double(ec == std::errc{} && end == text.data() + text.size() ? exact : approximate);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    before_value();
    return stack_.push_bool(b), true;
  }
  bool on_null(error_code&) {
    before_value();
    return stack_.push_null(), true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // Whether the parser is between the members of the top-level object.
  bool member_level() const { return collect_ && depth_ == 1 && root_is_object_; }

  // Called as a value starts: an array being collected holds something other than a byte
  // value and goes into the tree after all, and a member's key that waited goes first.
  void before_value() {
    if (collecting_ && depth_ == 2) {
      collecting_ = false;
      put_collected_back();
    } else if (key_waits_ && depth_ == 1) {
      push_member_key();
    }
  }

  void put_collected_back() {
    push_member_key();
    for (std::uint8_t b : bytes_) stack_.push_int64(b);
    bytes_ = {};
  }

  void push_member_key() {
    // A later member replaces an earlier byte array of the same key.
    std::erase_if(byte_arrays_, [&](const auto& member) { return member.first == key_; });
    stack_.push_key(key_);
    key_.clear();
    key_waits_ = false;
  }

  boost::json::value_stack stack_;
  const bool collect_;
  const std::size_t text_size_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  std::string key_;         // the current member's key, while it waits
  bool key_waits_ = false;  // whether key_ is not in the tree yet
  bool collecting_ = false;
  Bytes bytes_;
  std::vector<std::pair<std::string, Bytes>> byte_arrays_;
  std::size_t members_left_out_ = 0;
};

// Reads a whole document and builds only the chosen members of its top-level object.
class Skimmer : public HandlerBase {
 public:
  Skimmer(std::span<const std::string_view> built, std::span<const std::string_view> noted)
      : built_(built), noted_(noted) {
    stack_.reset();
  }

  Skimmed release() {
    Skimmed out{.root = root_, .members = {}};
    if (root_ == boost::json::kind::object) out.members = std::move(stack_.release().get_object());
    return out;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return begin(boost::json::kind::object); }
  bool on_object_end(std::size_t n, error_code&) {
    --depth_;
    if (depth_ == 0) stack_.push_object(kept_);
    else if (building_) stack_.push_object(n);
    end_value();
    return true;
  }
  bool on_array_begin(error_code&) { return begin(boost::json::kind::array); }
  bool on_array_end(std::size_t n, error_code&) {
    --depth_;
    if (building_) stack_.push_array(n);
    end_value();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    else if (building_) stack_.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (depth_ != 1) {
      if (building_) stack_.push_key(s);
      return true;
    }
    key_.append(s.data(), s.size());
    auto named = [&](std::span<const std::string_view> names) {
      return std::find(names.begin(), names.end(), key_) != names.end();
    };
    building_ = named(built_);
    bool noted = !building_ && named(noted_);
    if (building_ || noted) {
      stack_.push_key(key_);
      ++kept_;
    }
    if (noted) stack_.push_null();
    key_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 0) root_ = boost::json::kind::string;
    if (building_) stack_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    return scalar(boost::json::kind::string, [&] { stack_.push_string(s); });
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    return scalar(boost::json::kind::int64, [&] { stack_.push_int64(i); });
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    return scalar(boost::json::kind::uint64, [&] { stack_.push_uint64(u); });
  }
  bool on_double(double d, string_view text, error_code&) {
    return scalar(boost::json::kind::double_, [&] {
      double exact = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
      stack_.push_double(ec == std::errc{} && end == text.data() + text.size() ? exact : d);
    });
  }
  bool on_bool(bool b, error_code&) {
    return scalar(boost::json::kind::bool_, [&] { stack_.push_bool(b); });
  }
  bool on_null(error_code&) {
    return scalar(boost::json::kind::null, [&] { stack_.push_null(); });
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool begin(boost::json::kind kind) {
    if (depth_ == 0) root_ = kind;
    ++depth_;
    return true;
  }
  template <typename Push>
  bool scalar(boost::json::kind kind, Push push) {
    if (depth_ == 0) root_ = kind;
    if (building_) push();
    end_value();
    return true;
  }
  // A member of the top-level object ends with its value.
  void end_value() {
    if (depth_ == 1) building_ = false;
  }

  boost::json::value_stack stack_;
  std::span<const std::string_view> built_;
  std::span<const std::string_view> noted_;
  boost::json::kind root_ = boost::json::kind::null;
  std::size_t depth_ = 0;
  std::size_t kept_ = 0;
  std::string key_;
  bool building_ = false;
};

template <typename Handler>
std::expected<void, std::string> run_parser(boost::json::basic_parser<Handler>& parser, std::string_view text) {
  boost::system::error_code ec;
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && consumed < text.size()) ec = boost::json::error::extra_data;
  if (ec == boost::json::error::too_deep) {
    return std::unexpected("invalid JSON: nested more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  if (ec) return std::unexpected("invalid JSON: " + ec.message() + " at offset " + std::to_string(consumed));
  return {};
}

std::expected<Arguments, std::string> parse_tree(std::string_view text, bool collect_byte_arrays) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<TreeBuilder> parser(options, collect_byte_arrays, text.size());
  if (auto ok = run_parser(parser, text); !ok) return std::unexpected(std::move(ok.error()));
  return parser.handler().release();
}


}  // namespace

std::expected<value, std::string> parse(std::string_view text) {
  auto parsed = parse_tree(text, false);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->tree);
}

namespace {

// The usual large argument is a top-level object with a long array of byte values (an
// image's pixels). Read number by number through the parser, such an array costs several
// times what a tight loop over its digits does. This reads the top-level object's members
// itself: each long array of byte values straight into bytes, and everything else, with
// those members cut out, through the parser as before. It gives up (none) on anything it is
// not sure of, and then the whole text goes through the parser, which also words every error.
class ByteArrayReader {
 public:
  explicit ByteArrayReader(std::string_view text) : text_(text) {}

  std::optional<Arguments> read() {
    std::size_t at = skip_space(0);
    if (!is(at, '{')) return std::nullopt;
    at = skip_space(at + 1);
    if (is(at, '}')) return std::nullopt;
    while (true) {
      Member member{.begin = at, .end = 0, .key = {}, .bytes = std::nullopt};
      auto key_end = string_end(at);
      if (!key_end) return std::nullopt;
      member.key = text_.substr(at + 1, *key_end - at - 2);
      // A key the parser would have to decode or refuse is left to it.
      if (!plain_key(member.key)) return std::nullopt;
      at = skip_space(*key_end);
      if (!is(at, ':')) return std::nullopt;
      at = skip_space(at + 1);
      std::optional<std::size_t> value_end;
      if (is(at, '[')) value_end = byte_array_end(at, member.bytes);
      if (!value_end) value_end = value_end_from(at);
      if (!value_end) return std::nullopt;
      member.end = *value_end;
      members_.push_back(std::move(member));
      at = skip_space(*value_end);
      if (is(at, ',')) {
        at = skip_space(at + 1);
        continue;
      }
      if (!is(at, '}')) return std::nullopt;
      ++at;
      break;
    }
    bool any = false;
    for (const auto& member : members_) any = any || member.bytes;
    if (!any) return std::nullopt;

    // Only the byte arrays, read and checked here, are cut out; the parser reads the rest. The
    // last member of a name is the one that counts, as in the parser's own reading.
    std::string rest = "{";
    std::vector<std::pair<std::string, Bytes>> byte_arrays;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      auto& member = members_[i];
      if (member.bytes) {
        bool last = true;
        for (std::size_t j = i + 1; j < members_.size(); ++j) last = last && members_[j].key != member.key;
        if (last) byte_arrays.emplace_back(std::string(member.key), std::move(*member.bytes));
        continue;
      }
      if (rest.size() > 1) rest += ',';
      rest.append(text_, member.begin, member.end - member.begin);
    }
    rest += '}';
    rest.append(text_.substr(at));
    auto parsed = parse_tree(rest, false);
    if (!parsed) return std::nullopt;
    // An earlier member of a byte array's name lost to it.
    for (const auto& [key, bytes] : byte_arrays) parsed->tree.get_object().erase(key);
    parsed->byte_arrays = std::move(byte_arrays);
    return std::move(*parsed);
  }

 private:
  struct Member {
    std::size_t begin;  // its key's opening quote
    std::size_t end;    // just after its value
    std::string_view key;
    std::optional<Bytes> bytes;  // when its value is a long array of byte values
  };

  bool is(std::size_t at, char c) const { return at < text_.size() && text_[at] == c; }

  static bool plain_key(std::string_view key) {
    for (unsigned char c : key) {
      if (c < 0x20 || c == '\\') return false;
    }
    return utf8::is_valid(key);
  }

  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) ++at;
    return at;
  }

  // Just after the string that starts at `at`. Its closing quote is the first one after an
  // even run of backslashes, each escape being a backslash and what follows it; it is
  // searched for with memchr, since a long text member (most of a large call that carries no
  // byte array) would otherwise cost more here than the parser's whole reading of it.
  std::optional<std::size_t> string_end(std::size_t at) const {
    if (!is(at, '"')) return std::nullopt;
    const std::size_t open = at;
    for (++at; at < text_.size(); ++at) {
      const void* quote = std::memchr(text_.data() + at, '"', text_.size() - at);
      if (!quote) return std::nullopt;
      at = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
      std::size_t backslashes = 0;
      while (at - backslashes - 1 > open && text_[at - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return at + 1;
    }
    return std::nullopt;
  }

  // Just after the array of byte values that starts at `at`, read into bytes; none when it
  // holds anything else or fewer than kMinByteArray of them.
  std::optional<std::size_t> byte_array_end(std::size_t at, std::optional<Bytes>& out) const {
    // Read through locals and written through a plain pointer: a byte stored through the
    // vector or read through the member may alias either, which would have the compiler load
    // both again for every value, a cost that came and went with how the code was laid out.
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Every value takes at least two characters, its digit and a comma or the bracket, so
    // the room reserved is never outgrown; it is taken in steps, so that the memory touched
    // stays that of the values read.
    constexpr std::size_t kStep = 64 * 1024;
    Bytes bytes;
    bytes.reserve((size - at) / 2);
    std::uint8_t* next = bytes.data();
    std::uint8_t* room_end = next;
    ++at;
    while (at < size && space(text[at])) ++at;
    if (at < size && text[at] == ']') return std::nullopt;
    while (true) {
      if (at >= size || !digit(text[at])) return std::nullopt;
      unsigned value = static_cast<unsigned>(text[at++] - '0');
      if (value != 0) {
        for (int digits = 1; at < size && digit(text[at]); ++digits, ++at) {
          if (digits == 3) return std::nullopt;
          value = value * 10 + static_cast<unsigned>(text[at] - '0');
        }
        if (value > 0xFF) return std::nullopt;
      }
      if (next == room_end) {
        std::size_t written = bytes.size();
        // Within the room reserved; past it (which the values cannot reach) by growing.
        bytes.resize(std::max(written + 1, std::min(bytes.capacity(), written + kStep)));
        next = bytes.data() + written;
        room_end = bytes.data() + bytes.size();
      }
      *next++ = static_cast<std::uint8_t>(value);
      if (at < size && text[at] == ',') {
        ++at;
      } else {
        while (at < size && space(text[at])) ++at;
        if (at < size && text[at] == ']') break;
        if (at >= size || text[at] != ',') return std::nullopt;
        ++at;
      }
      while (at < size && space(text[at])) ++at;
    }
    bytes.resize(static_cast<std::size_t>(next - bytes.data()));
    if (bytes.size() < kMinByteArray) return std::nullopt;
    out = std::move(bytes);
    return at + 1;
  }

  // Just after the value that starts at `at`, found by its brackets and strings only: the
  // parser checks it later.
  std::optional<std::size_t> value_end_from(std::size_t at) const {
    std::size_t depth = 0;
    while (at < text_.size()) {
      char c = text_[at];
      if (c == '"') {
        auto end = string_end(at);
        if (!end) return std::nullopt;
        at = *end;
        if (depth == 0) return at;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) return at;
        if (--depth == 0) return at + 1;
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        return at;
      }
      ++at;
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::vector<Member> members_;
};

}  // namespace

std::expected<Arguments, std::string> parse_arguments(std::string_view text) {
  if (auto fast = ByteArrayReader(text).read()) return std::move(*fast);
  return parse_tree(text, true);
}

std::expected<Skimmed, std::string> skim(std::string_view text, std::span<const std::string_view> built,
                                         std::span<const std::string_view> noted) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<Skimmer> parser(options, built, noted);
  if (auto ok = run_parser(parser, text); !ok) return std::unexpected(std::move(ok.error()));
  return parser.handler().release();
}

void write_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += '0';  // -0 too, as JSON.stringify writes it
    return;
  }
  // Shortest round-trip digits in scientific form, then laid out by the ECMAScript rules.
  std::array<char, 32> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exponent);
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;  // position of the decimal point relative to the digits
  if (negative) out += '-';
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

namespace {

// Whether none of eight bytes needs escaping: each is printable ASCII other than '"' and '\\'.
bool plain_word(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  auto has_zero = [&](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  // With no high bit set, a byte below 0x20 is the only one whose subtraction borrows.
  bool below_space = ((w - 0x20 * kOnes) & ~w & kHigh) != 0;
  return (w & kHigh) == 0 && !below_space && !has_zero(w ^ ('"' * kOnes)) && !has_zero(w ^ ('\\' * kOnes));
}

// Where the run of bytes from `at` that need no escaping ends: sixteen bytes at a time where
// the processor has the instructions for it (every x86-64 one), eight at a time otherwise.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; at + 16 <= text.size(); at += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Compared as signed, the bytes from 0x80 up are below the space as well.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(block, space),
                     _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (int mask = _mm_movemask_epi8(special)) {
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (at + 8 <= text.size() && plain_word(text.data() + at)) at += 8;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++at;
  }
  return at;
}

}  // namespace

void escape_to(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs that need no escaping are copied whole.
    std::size_t run = plain_run_end(text, i);
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i += utf8::append_sequence(out, text.substr(i));
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
  }
}

void quote_to(std::string& out, std::string_view text) {
  out += '"';
  escape_to(out, text);
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  quote_to(out, text);
  return out;
}

void write_to(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: write_number(out, v.get_double()); break;
    case boost::json::kind::string: quote_to(out, v.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write_to(out, item);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.get_object()) {
        if (!first) out += ',';
        first = false;
        quote_to(out, key);
        out += ':';
        write_to(out, item);
      }
      out += '}';
      break;
    }
  }
}

std::string write(const value& v) {
  std::string out;
  write_to(out, v);
  return out;
}

}  // namespace valdrun::json
