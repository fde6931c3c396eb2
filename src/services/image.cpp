#include "services/image.hpp"

#include <array>

#include "bridge/args.hpp"

namespace valdrun::services {

namespace {

std::expected<std::shared_ptr<Image>, std::string> lookup(bridge::Host& host, std::string_view webview_label,
                                                          std::uint32_t id) {
  // Only the caller's own table: another web view's ids are not this page's to use.
  auto table = host.webview_resources(webview_label);
  // A web view that has no table is reported just like a bad id, so the caller has one kind of
  // failure to pass on.
  if (!table) return std::unexpected(invalid_resource_id(id));
  return table->get<Image>(id);
}

using bridge::Answer, bridge::Call, bridge::RunsOn, bridge::bound;

Answer make(ImageFamily& family, const Call& call, Bytes rgba, std::uint32_t width, std::uint32_t height) {
  auto table = family.host().webview_resources(call.webview_label);
  if (!table) return std::unexpected("the web view that asked for the image is gone");
  auto id = table->add(std::make_shared<Image>(std::move(rgba), width, height));
  if (!id) return std::unexpected(id.error());
  return json::value(*id);
}

Answer rgba(ImageFamily& family, const Call& call, std::uint32_t rid) {
  auto image = lookup(family.host(), call.webview_label, rid);
  if (!image) return std::unexpected(image.error());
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
  return bridge::JsonText{std::move(text)};
}

Answer size(ImageFamily& family, const Call& call, std::uint32_t rid) {
  auto image = lookup(family.host(), call.webview_label, rid);
  if (!image) return std::unexpected(image.error());
  return json::object{{"width", (*image)->width()}, {"height", (*image)->height()}};
}

// Refused before the arguments are read: nothing could be done with them.
Answer not_built_in(ImageFamily&, const Call& call) {
  return std::unexpected("the command `" + call.command + "` is only supported when ICO or PNG image decoding is built in");
}

}  // namespace

std::expected<std::shared_ptr<const Image>, std::string> to_image(bridge::Host& host,
                                                                  std::string_view webview_label,
                                                                  const ImageArg& arg) {
  using Result = std::expected<std::shared_ptr<const Image>, std::string>;
  // One overload for each form: std::visit will not compile if a form is added to ImageArg without
  // one here.
  struct Visitor {
    bridge::Host& host;
    std::string_view webview_label;
    Result operator()(const ImageArg::FilePath&) const {
      return std::unexpected("expected RGBA image data, found a file path");
    }
    Result operator()(const ImageArg::FileBytes&) const {
      return std::unexpected("expected RGBA image data, found raw bytes");
    }
    // The result shares the image in the table, so it stays alive for the caller even if the table
    // lets go of it.
    Result operator()(const ImageArg::ResourceId& rid) const { return lookup(host, webview_label, rid.id); }
    // Copies the pixels, since the argument is const. The caller holds the only reference to the
    // new image.
    Result operator()(const ImageArg::Pixels& pixels) const {
      return std::make_shared<const Image>(pixels.rgba, pixels.width, pixels.height);
    }
  };
  return std::visit(Visitor{host, webview_label}, arg.form);
}

std::span<const bridge::Command<ImageFamily>> ImageFamily::commands() {
  static constexpr auto kCommands = std::to_array<bridge::Command<ImageFamily>>({
      {"new", RunsOn::Loop, bound<make, "rgba", "width", "height">},
      {"rgba", RunsOn::Loop, bound<rgba, "rid">},
      {"size", RunsOn::Loop, bound<size, "rid">},
      {"from_bytes", RunsOn::Loop, bound<not_built_in>},
      {"from_path", RunsOn::Loop, bound<not_built_in>},
  });
  return kCommands;
}

}  // namespace valdrun::services

namespace valdrun::bridge {

// Tries the forms in a fixed order and takes the first that fits, so a string is a file path
// before any other reading is tried. Errors of the single attempts are dropped; the page sees one
// message that lists all forms.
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
    // All three fields must be present and convert. An object with rgba and width but no height
    // falls through to the common error; further fields are ignored.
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
