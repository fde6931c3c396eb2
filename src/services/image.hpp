// Images a page makes from raw pixels, the `image` family, and the image argument that
// other families accept wherever they take an image.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/family.hpp"
#include "bridge/host.hpp"
#include "common/bytes.hpp"
#include "services/resources.hpp"

namespace valdrun::services {

// RGBA pixels, four bytes each, rows top to bottom. The bytes are kept as given: their count
// is checked only where an image is put to use.
class Image final : public Resource {
 public:
  Image(Bytes rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}

  const Bytes& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  Bytes rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// An image as an argument: a file path, the bytes of an image file, the id of an Image in
// the calling web view's table, or pixels with their size. The first two are recognised
// only to be refused: no image-file decoding is built in.
struct ImageArg {
  struct FilePath {
    std::string path;
  };
  struct FileBytes {
    Bytes bytes;
  };
  struct ResourceId {
    std::uint32_t id = 0;
  };
  struct Pixels {
    Bytes rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::variant<FilePath, FileBytes, ResourceId, Pixels> form;
};

// Why a value is none of the four forms; wrapped in the argument error of its key.
inline constexpr std::string_view kNoImageForm =
    "data matched none of the image forms: a file path, the bytes of an image file, a resource id, "
    "or an object with rgba, width and height";

// The image an argument stands for: looked up in the calling web view's table, or made at
// once from pixels (and put in no table).
std::expected<std::shared_ptr<const Image>, std::string> to_image(bridge::Host& host,
                                                                  std::string_view webview_label,
                                                                  const ImageArg& arg);

// `new`, `rgba`, `size`; `from_bytes` and `from_path` always fail.
class ImageFamily final : public bridge::TableFamily<ImageFamily> {
 public:
  explicit ImageFamily(bridge::Host& host) : TableFamily(host) {}
  static constexpr std::string_view kName = "image";
  static std::span<const bridge::Command<ImageFamily>> commands();
};

}  // namespace valdrun::services

namespace valdrun::bridge {

template <>
struct ArgType<services::ImageArg> {
  static std::expected<services::ImageArg, std::string> from(const json::value& v);
};

}  // namespace valdrun::bridge
