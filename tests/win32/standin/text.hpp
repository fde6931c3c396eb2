// UTF-8 and UTF-16 both ways, for the stand-ins and their tests.
#pragma once

#include <windows.h>

#include <string>

namespace {

// Null gives an empty string. The length -1 makes size count the terminator: "ab" gives 3, so out
// gets 2 characters.
std::string narrow(const wchar_t* text) {
  if (!text) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Converts up to the first NUL, because c_str() is passed with length -1. Empty text gives size 1
// and skips the second call.
std::wstring widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

}  // namespace
