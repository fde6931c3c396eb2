// Host-to-page data streams. A value is never written into an evaluated script: it is parked
// in the channel-data queue, and a short script makes the page fetch it over the ordinary
// call path.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"

namespace valdrun::bridge {

// A value waiting to be fetched: JSON text or raw bytes.
using Parked = std::variant<JsonText, Bytes>;

// Whom a parked value is for: the web view and the origin class of the call it answers.
// Data ids are easy to guess, so a fetch is served only to that web view, and a value meant
// for a Local page never to a Remote one. The scripts that deliver it run only in a document
// of the calling document's origin.
struct Recipient {
  std::string webview_label;
  config::CallOrigin::Kind origin = config::CallOrigin::Kind::Remote;
  std::string document_origin;  // as bridge::document_origin writes it
};

class ChannelQueue {
 public:
  // Parks the value for its recipient under the next data id and returns that id.
  std::uint32_t park(Parked value, Recipient recipient);
  // Removes and returns the value under id when the fetch comes from its recipient; a value
  // for someone else stays parked.
  std::optional<Parked> take(std::uint32_t id, const Recipient& fetcher);

 private:
  struct Entry {
    Parked value;
    Recipient recipient;
  };
  std::atomic<std::uint32_t> next_id_{0};  // wraps after the largest u32
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> values_;
};

// The page's end of a channel, as a command family holds it after binding a channel argument.
class PageChannel {
 public:
  PageChannel(ChannelRef ref, Recipient page) : id_(ref.id), page_(std::move(page)) {}

  // Parks the value and asks the page to fetch it; the page hands it to the channel's
  // callback with this channel's next message index. From any thread.
  platform::Result<> send(Host& host, ChannelQueue& queue, Parked value);

  std::uint32_t id() const { return id_; }

 private:
  std::uint32_t id_;
  Recipient page_;
  std::atomic<std::uint32_t> next_index_{0};
};

// Delivers a call's result through a one-shot channel: the page fetches it and resolves the
// call's promise through its success callback.
platform::Result<> send_result_through_channel(Host& host, ChannelQueue& queue, const Recipient& page,
                                               std::uint32_t callback_id, Parked value);

// The family that answers the page's fetch of parked values.
class ChannelFamily final : public TableFamily<ChannelFamily> {
 public:
  ChannelFamily(Host& host, ChannelQueue& queue) : TableFamily(host), queue_(queue) {}
  static constexpr std::string_view kName = "__HOST_CHANNEL__";
  static std::span<const Command<ChannelFamily>> commands();
  ChannelQueue& queue() { return queue_; }

 private:
  ChannelQueue& queue_;
};

}  // namespace valdrun::bridge
