#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace valdrun {

// Remembers what a pure function of a text answered for the last text it was asked about.
// A page sends the same origin with every call, so the URL reading behind it is done once
// rather than on every call. Safe to use from several threads.
template <typename T>
class LastAnswer {
 public:
  template <typename Compute>
  T get(std::string_view text, Compute&& compute) {
    if (auto held = last_.load(std::memory_order_acquire); held && held->text == text) return held->answer;
    T answer = compute(text);
    last_.store(std::make_shared<const Entry>(Entry{std::string(text), answer}), std::memory_order_release);
    return answer;
  }

 private:
  struct Entry {
    std::string text;
    T answer;
  };
  std::atomic<std::shared_ptr<const Entry>> last_;
};

}  // namespace valdrun
