#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace valdrun::utf8 {

// Length of the well-formed UTF-8 sequence at the start of text, or 0 if it is not one.
std::size_t sequence_length(std::string_view text);

bool is_valid(std::string_view text);

// Appends the sequence at the start of text to out, or U+FFFD for one byte that starts no
// well-formed sequence. Returns how many bytes of text it used.
std::size_t append_sequence(std::string& out, std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string make_valid(std::string_view text);

}  // namespace valdrun::utf8
