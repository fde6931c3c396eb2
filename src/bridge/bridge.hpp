// The page bridge as the rest of the host sees it: the scripts every document gets, the
// handlers for both transports, the dispatcher the command families register with, and the
// channel-data queue.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bridge/channels.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/host.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/transports.hpp"
#include "platform/platform.hpp"

namespace valdrun::bridge {

class Bridge {
 public:
  Bridge(Host& host, InvokeKey key, AppCommandHandler app_handler);

  Dispatcher& dispatcher() { return dispatcher_; }
  const InvokeKey& key() const { return key_; }
  ChannelQueue& channels() { return channels_; }
  // The family that serves the page's fetches of channel data; registered last.
  Family& channel_family() { return channel_family_; }

  // The document-creation scripts, in installation order, for one web view.
  std::vector<std::string> document_scripts(std::string_view window_label, std::string_view webview_label) const;
  // The ipc scheme's handler for the web view with this label.
  platform::SchemeHandler scheme_handler(std::string webview_label);
  // The message-channel handler for the web view with this label.
  platform::MessageHandler message_handler(std::string webview_label);

 private:
  // Request bodies and messages at least this large are parsed on the worker pool. Below it a
  // parse takes a few milliseconds of the main thread, less than the two thread hops would
  // add to the call.
  static constexpr std::size_t kParseOnWorkerFrom = 4 << 20;

  KeyCheck key_check() const {
    return [this](std::string_view presented) { return key_.matches(presented); };
  }
  // Answers a parsed message-channel call, or writes its parse failure on the page's console.
  void serve_message(const std::string& label, std::expected<ChannelMessage, std::string> parsed,
                     std::string source_url);
  // Answers a parsed custom-scheme request, or its parse failure.
  void serve_parsed(const CallSite& site, std::expected<InvokeRequest, std::string> parsed,
                    platform::SchemeResponder respond);
  // Dispatches a parsed call; `send` gets its answer, once the call itself is gone when the
  // answer came during dispatch. Held as it is given, beside the answer it waits for.
  template <typename Send>
  void dispatch(InvokeRequest request, const CallSite& site, Send send);
  void deliver_to_callbacks(const Recipient& page, std::uint32_t callback, std::uint32_t error,
                            bool through_channel, InvokeResponse&& answer);

  Host& host_;
  InvokeKey key_;
  Dispatcher dispatcher_;
  ChannelQueue channels_;
  ChannelFamily channel_family_{host_, channels_};
};

}  // namespace valdrun::bridge
