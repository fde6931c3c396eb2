#include "bridge/channels.hpp"

#include <array>

#include "bridge/args.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_scripts.hpp"
#include "common/ascii.hpp"

namespace valdrun::bridge {

std::uint32_t ChannelQueue::park(Parked value, Recipient recipient) {
  // Relaxed order is enough because the counter only hands out ids; the mutex below is what guards
  // the map.
  std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  // Once the counter has wrapped, a value still parked under the same id is replaced.
  values_.insert_or_assign(id, Entry{std::move(value), std::move(recipient)});
  return id;
}

std::optional<Parked> ChannelQueue::take(std::uint32_t id, const Recipient& fetcher) {
  using enum config::CallOrigin::Kind;
  std::lock_guard lock(mutex_);
  auto found = values_.find(id);
  if (found == values_.end()) return std::nullopt;
  const Recipient& recipient = found->second.recipient;
  if (fetcher.webview_label != recipient.webview_label) return std::nullopt;
  // Both checks come before the move, so a refused fetch leaves the value in place for its
  // recipient. A value parked for a Remote page may also go to a Local one in the same web view.
  if (recipient.origin == Local && fetcher.origin != Local) return std::nullopt;
  Parked value = std::move(found->second.value);
  values_.erase(found);
  return value;
}

platform::Result<> PageChannel::send(Host& host, ChannelQueue& queue, Parked value) {
  std::uint32_t data_id = queue.park(std::move(value), page_);
  std::uint32_t index = next_index_.fetch_add(1, std::memory_order_relaxed);
  return host.evaluate(page_.webview_label,
                       for_documents_of(page_.document_origin, channel_delivery_script(data_id, id_, index)));
}

platform::Result<> send_result_through_channel(Host& host, ChannelQueue& queue, const Recipient& page,
                                               std::uint32_t callback_id, Parked value) {
  std::uint32_t data_id = queue.park(std::move(value), page);
  return host.evaluate(page.webview_label,
                       for_documents_of(page.document_origin, result_delivery_script(data_id, callback_id)));
}

namespace {

Answer fetch(ChannelFamily& family, const Call& call) {
  std::optional<std::uint32_t> data_id;
  if (auto header = call.headers.get("Host-Channel-Id")) data_id = ascii::whole_u32(*header);
  if (!data_id) return std::unexpected("missing channel id header");
  auto value = family.queue().take(*data_id, {call.webview_label, call.origin.kind, call.document_origin});
  if (!value) return std::unexpected("data not found");
  return std::visit([](auto&& parked) -> Answer { return std::move(parked); }, std::move(*value));
}

}  // namespace

std::span<const Command<ChannelFamily>> ChannelFamily::commands() {
  static constexpr auto kCommands = std::to_array<Command<ChannelFamily>>({
      {"fetch", RunsOn::Loop, bound<fetch>},
  });
  return kCommands;
}

}  // namespace valdrun::bridge
