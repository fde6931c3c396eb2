#include "services/image.hpp"

namespace valdrun::services {

namespace {

std::expected<std::shared_ptr<Image>, std::string> lookup(bridge::Host& host, std::string_view webview_label,
                                                          std::uint32_t id) {
  // Only the caller's own table: another web view's ids are not this page's to use.
  auto table = host.webview_resources(webview_label);
  if (!table) return std::unexpected(invalid_resource_id(id));
  return table->get<Image>(id);
}

void make(bridge::Host& host, bridge::Call& call) {
  bridge::Args args(call);
  auto rgba = args.take_bytes("rgba");
  if (!rgba) return call.responder.fail(rgba.error());
  auto width = args.get<std::uint32_t>("width");
  if (!width) return call.responder.fail(width.error());
  auto height = args.get<std::uint32_t>("height");
  if (!height) return call.responder.fail(height.error());
  auto table = host.webview_resources(call.webview_label);
  if (!table) return call.responder.fail("the web view that asked for the image is gone");
  auto id = table->add(std::make_shared<Image>(std::move(*rgba), *width, *height));
  if (!id) return call.responder.fail(id.error());
  call.responder.ok(*id);
}

void rgba(bridge::Host& host, bridge::Call& call) {
  auto rid = bridge::Args(call).get<std::uint32_t>("rid");
  if (!rid) return call.responder.fail(rid.error());
  auto image = lookup(host, call.webview_label, *rid);
  if (!image) return call.responder.fail(image.error());
  // Written out directly: an image is too many numbers to build a JSON value of each.
  const Bytes& bytes = (*image)->rgba();
  std::string text;
  text.reserve(bytes.size() * 4 + 2);
  text += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  text += ']';
  call.responder.respond(bridge::JsonText{std::move(text)});
}

void size(bridge::Host& host, bridge::Call& call) {
  auto rid = bridge::Args(call).get<std::uint32_t>("rid");
  if (!rid) return call.responder.fail(rid.error());
  auto image = lookup(host, call.webview_label, *rid);
  if (!image) return call.responder.fail(image.error());
  call.responder.ok(json::object{{"width", (*image)->width()}, {"height", (*image)->height()}});
}

}  // namespace

std::expected<std::shared_ptr<const Image>, std::string> to_image(bridge::Host& host,
                                                                  std::string_view webview_label,
                                                                  const ImageArg& arg) {
  using Result = std::expected<std::shared_ptr<const Image>, std::string>;
  struct Visitor {
    bridge::Host& host;
    std::string_view webview_label;
    Result operator()(const ImageArg::FilePath&) const {
      return std::unexpected("expected RGBA image data, found a file path");
    }
    Result operator()(const ImageArg::FileBytes&) const {
      return std::unexpected("expected RGBA image data, found raw bytes");
    }
    Result operator()(const ImageArg::ResourceId& rid) const { return lookup(host, webview_label, rid.id); }
    Result operator()(const ImageArg::Pixels& pixels) const {
      return std::make_shared<const Image>(pixels.rgba, pixels.width, pixels.height);
    }
  };
  return std::visit(Visitor{host, webview_label}, arg.form);
}

bool ImageFamily::handle(bridge::Call& call) {
  const std::string& command = call.command;
  if (command == "new") {
    make(host_, call);
  } else if (command == "rgba") {
    rgba(host_, call);
  } else if (command == "size") {
    size(host_, call);
  } else if (command == "from_bytes" || command == "from_path") {
    // Refused before the arguments are read: nothing could be done with them.
    call.responder.fail("the command `" + command +
                        "` is only supported when ICO or PNG image decoding is built in");
  } else {
    return false;
  }
  return true;
}

}  // namespace valdrun::services

namespace valdrun::bridge {

std::expected<services::ImageArg, std::string> ArgType<services::ImageArg>::from(const json::value& v) {
  using services::ImageArg;
  if (v.is_string()) return ImageArg{ImageArg::FilePath{std::string(v.get_string())}};
  if (auto bytes = ArgType<Bytes>::from(v)) return ImageArg{ImageArg::FileBytes{std::move(*bytes)}};
  if (auto id = ArgType<std::uint32_t>::from(v)) return ImageArg{ImageArg::ResourceId{*id}};
  if (v.is_object()) {
    const auto& object = v.get_object();
    auto field = [&](std::string_view key) -> const json::value* { return object.if_contains(key); };
    const json::value* rgba = field("rgba");
    const json::value* width = field("width");
    const json::value* height = field("height");
    if (rgba && width && height) {
      auto pixels = ArgType<Bytes>::from(*rgba);
      auto w = ArgType<std::uint32_t>::from(*width);
      auto h = ArgType<std::uint32_t>::from(*height);
      if (pixels && w && h) return ImageArg{ImageArg::Pixels{std::move(*pixels), *w, *h}};
    }
  }
  return std::unexpected(std::string(services::kNoImageForm));
}

}  // namespace valdrun::bridge
