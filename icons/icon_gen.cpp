// Draws the product icon and writes it in the forms the build and the packaging need:
//   icon_gen cpp OUT.cpp        the 32x32 RGBA window icon as C++ data
//   icon_gen png SIZE OUT.png   one PNG image
//   icon_gen ico OUT.ico        the icon group: 32, 16, 24, 48, 64 and 256 pixels, PNG-compressed
// The drawing is the source of truth; the PNG files beside it are its output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  double r, g, b, a;
};

// Signed distance to a rounded square of half-size h and corner radius r, centred at 0.
double rounded_square(double x, double y, double h, double r) {
  double qx = std::abs(x) - h + r, qy = std::abs(y) - h + r;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Signed distance to the play triangle pointing right.
double play_triangle(double x, double y) {
  // Vertices (-0.22, -0.30), (-0.22, 0.30), (0.32, 0).
  const double ax = -0.22, ay = -0.30, bx = -0.22, by = 0.30, cx = 0.32, cy = 0.0;
  auto edge = [](double px, double py, double x0, double y0, double x1, double y1) {
    double ex = x1 - x0, ey = y1 - y0;
    double len = std::hypot(ex, ey);
    return ((px - x0) * ey - (py - y0) * ex) / len;
  };
  return std::max({edge(x, y, bx, by, ax, ay), edge(x, y, ax, ay, cx, cy), edge(x, y, cx, cy, bx, by)});
}

Rgba shade(double x, double y) {
  // x, y in [-0.5, 0.5]
  Rgba out{0, 0, 0, 0};
  auto over = [&](Rgba c) {
    double a = c.a + out.a * (1 - c.a);
    if (a <= 0) return;
    out.r = (c.r * c.a + out.r * out.a * (1 - c.a)) / a;
    out.g = (c.g * c.a + out.g * out.a * (1 - c.a)) / a;
    out.b = (c.b * c.a + out.b * out.a * (1 - c.a)) / a;
    out.a = a;
  };
  if (rounded_square(x, y, 0.47, 0.12) <= 0) {
    double t = std::clamp((x + y + 1.0) / 2.0, 0.0, 1.0);  // diagonal gradient
    over({0.09 + 0.30 * t, 0.78 - 0.45 * t, 0.86 - 0.10 * t, 1.0});
    if (std::abs(std::hypot(x, y) - 0.36) < 0.035) over({1, 1, 1, 0.35});
  }
  if (play_triangle(x, y) <= 0) over({1, 1, 1, 1});
  return out;
}

Bytes render(int size) {
  constexpr int kSamples = 8;  // per axis
  Bytes rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = (px + (sx + 0.5) / kSamples) / size - 0.5;
          double y = (py + (sy + 0.5) / kSamples) / size - 0.5;
          Rgba c = shade(x, y);
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      }
      double n = kSamples * kSamples;
      auto* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      p[0] = byte(a > 0 ? r / a : 0), p[1] = byte(a > 0 ? g / a : 0), p[2] = byte(a > 0 ? b / a : 0);
      p[3] = byte(a / n);
    }
  }
  return rgba;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

// A PNG whose image data uses stored (uncompressed) deflate blocks: simple and exact.
Bytes png(int size) {
  Bytes rgba = render(size);
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    auto row = rgba.begin() + static_cast<std::ptrdiff_t>(y) * size * 4;
    raw.insert(raw.end(), row, row + size * 4);
  }
  Bytes z{0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (auto byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
  for (std::size_t pos = 0; pos < raw.size() || pos == 0; pos += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + n >= raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n)), z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n)), z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    if (last) break;
  }
  put32(z, (b << 16) | a);

  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, static_cast<std::uint32_t>(size));
  put32(ihdr, static_cast<std::uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

Bytes ico() {
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(png(s));
  Bytes out{0, 0, 1, 0, 6, 0};
  auto le16 = [&](std::uint32_t v) { out.push_back(v & 0xFF), out.push_back((v >> 8) & 0xFF); };
  auto le32 = [&](std::uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  std::uint32_t offset = 6 + 16 * 6;
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    out.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    out.push_back(0), out.push_back(0);
    le16(1), le16(32);
    le32(static_cast<std::uint32_t>(images[i].size()));
    le32(offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bool write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

bool write_cpp(const std::string& path) {
  Bytes rgba = render(32);
  std::string text =
      "// Generated by icons/icon_gen; do not edit.\n"
      "#include \"config/context.hpp\"\n\n"
      "namespace valdrun::config {\n"
      "namespace {\n"
      "constexpr std::uint8_t kRgba[" + std::to_string(rgba.size()) + "] = {";
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i % 16 == 0) text += "\n   ";
    text += " " + std::to_string(rgba[i]) + ",";
  }
  text +=
      "\n};\n}  // namespace\n\n"
      "Icon compiled_default_icon() { return Icon{32, 32, kRgba}; }\n\n"
      "}  // namespace valdrun::config\n";
  return write_file(path, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool ok = false;
  if (args.size() == 2 && args[0] == "cpp") ok = write_cpp(args[1]);
  else if (args.size() == 3 && args[0] == "png") ok = write_file(args[2], png(std::stoi(args[1])));
  else if (args.size() == 2 && args[0] == "ico") ok = write_file(args[1], ico());
  else std::fputs("usage: icon_gen cpp OUT | png SIZE OUT | ico OUT\n", stderr);
  return ok ? 0 : 1;
}
