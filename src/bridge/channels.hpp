// Host-to-page data streams. A value is never written into an evaluated script: it is parked
// in the channel-data queue, and a short script makes the page fetch it over the ordinary
// call path.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::bridge {

// A value waiting to be fetched: JSON text or raw bytes.
using Parked = std::variant<JsonText, Bytes>;

class ChannelQueue {
 public:
  // Parks the value under the next data id and returns that id.
  std::uint32_t park(Parked value);
  // Removes and returns the value under id.
  std::optional<Parked> take(std::uint32_t id);

 private:
  std::atomic<std::uint32_t> next_id_{0};  // wraps after the largest u32
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Parked> values_;
};

// The page's end of a channel, as a command family holds it after binding a channel argument.
class PageChannel {
 public:
  PageChannel(ChannelRef ref, std::string webview_label) : id_(ref.id), webview_(std::move(webview_label)) {}

  // Parks the value and asks the page to fetch it; the page hands it to the channel's
  // callback with this channel's next message index. From any thread.
  platform::Result<> send(Host& host, ChannelQueue& queue, Parked value);

  std::uint32_t id() const { return id_; }

 private:
  std::uint32_t id_;
  std::string webview_;
  std::atomic<std::uint32_t> next_index_{0};
};

// Delivers a call's result through a one-shot channel: the page fetches it and resolves the
// call's promise through its success callback.
platform::Result<> send_result_through_channel(Host& host, ChannelQueue& queue, std::string_view webview_label,
                                               std::uint32_t callback_id, Parked value);

// The family that answers the page's fetch of parked values.
class ChannelFamily final : public Family {
 public:
  explicit ChannelFamily(ChannelQueue& queue) : queue_(queue) {}
  std::string_view name() const override { return "__HOST_CHANNEL__"; }
  bool handle(Call& call) override;

 private:
  ChannelQueue& queue_;
};

}  // namespace valdrun::bridge
