/*
 * Checks and repairs UTF-8 one sequence at a time: sequence_length judges the bytes at the front
 * of the text, and the other functions step through or copy by its result, with 0 meaning
 * ill-formed.
 */
#include "common/utf8.hpp"

namespace valdrun::utf8 {

std::size_t sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could start nothing but overlong two-byte forms, so they end in the 0 return
  // below.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // A lower second byte would be overlong: E0 9F BF would spell U+07FF, which fits in two bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return len;
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = sequence_length(text.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t append_sequence(std::string& out, std::string_view text) {
  std::size_t len = sequence_length(text);
  if (len == 0) {
    out += "\xEF\xBF\xBD";
    // Advancing by one byte retries at the next, so a truncated E2 82 becomes two U+FFFD.
    return 1;
  }
  out.append(text.substr(0, len));
  return len;
}

std::string make_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += append_sequence(out, text.substr(i));
  return out;
}

}  // namespace valdrun::utf8
