#include "bridge/channels.hpp"

#include <charconv>

#include "bridge/dispatcher.hpp"
#include "bridge/page_scripts.hpp"

namespace valdrun::bridge {

std::uint32_t ChannelQueue::park(Parked value) {
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(id, std::move(value));
  return id;
}

std::optional<Parked> ChannelQueue::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(id);
  if (found == values_.end()) return std::nullopt;
  Parked value = std::move(found->second);
  values_.erase(found);
  return value;
}

platform::Result<> PageChannel::send(Host& host, ChannelQueue& queue, Parked value) {
  std::uint32_t data_id = queue.park(std::move(value));
  std::uint32_t index = next_index_.fetch_add(1, std::memory_order_relaxed);
  return host.evaluate(webview_, channel_delivery_script(data_id, id_, index));
}

platform::Result<> send_result_through_channel(Host& host, ChannelQueue& queue, std::string_view webview_label,
                                               std::uint32_t callback_id, Parked value) {
  std::uint32_t data_id = queue.park(std::move(value));
  return host.evaluate(webview_label, result_delivery_script(data_id, callback_id));
}

bool ChannelFamily::handle(Call& call) {
  if (call.command != "fetch") return false;
  std::optional<std::uint32_t> data_id;
  if (auto header = call.headers.get("Host-Channel-Id")) {
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), id);
    if (!header->empty() && ec == std::errc{} && end == header->data() + header->size()) data_id = id;
  }
  if (!data_id) {
    call.responder.fail("missing channel id header");
    return true;
  }
  auto value = queue_.take(*data_id);
  if (!value) {
    call.responder.fail("data not found");
    return true;
  }
  if (auto* text = std::get_if<JsonText>(&*value)) {
    call.responder.respond(std::move(*text));
  } else {
    call.responder.ok_bytes(std::move(std::get<Bytes>(*value)));
  }
  return true;
}

}  // namespace valdrun::bridge
