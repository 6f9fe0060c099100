// The screen as a PNG: the framebuffer through the palette, or the text
// screen drawn with the glyphs.
#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/libs/on_demand.h"
#include "platform/video/font.h"
#include "platform/video/vga.h"

namespace qx::video {

namespace {

// Converts the sixteen colours once, so the pixel loops only index a table. The grey weights add
// up to 100, so white stays at 255; the standard red, 170 after colour_of, becomes 170 * 30 / 100
// = 51.
std::array<Rgb, 16> palette_now(bool grey) {
  std::array<Rgb, 16> p{};
  for (int i = 0; i < 16; ++i) {
    Rgb c = colour_of(i);
    if (grey) {
      auto y = static_cast<std::uint8_t>((c.r * 30 + c.g * 59 + c.b * 11) / 100);
      c = {y, y, y};
    }
    p[static_cast<std::size_t>(i)] = c;
  }
  return p;
}

// The pixel number counts whole pixels row by row and is not checked, so the caller must have
// sized the buffer for it.
void put(std::vector<std::uint8_t>& rgb, std::size_t pixel, Rgb c) {
  rgb[pixel * 3] = c.r;
  rgb[pixel * 3 + 1] = c.g;
  rgb[pixel * 3 + 2] = c.b;
}

} // namespace

bool write_png(const std::string& path) {
  const int mode = current_mode();
  const bool graphics = is_graphics(mode);
  const int w = kWidth;
  const int h = graphics ? kHeight : kTextRows * kCellH;
  // The black-and-white text mode shows its colours as greys.
  std::array<Rgb, 16> pal = palette_now(mode == kModeText80);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);

  if (graphics) {
    std::span<const std::uint8_t> fb = framebuffer();
    for (std::size_t i = 0; i < fb.size(); ++i) put(rgb, i, pal[fb[i] & 15]);
  } else {
    for (int r = 0; r < kTextRows; ++r)
      for (int c = 0; c < kTextCols; ++c) {
        TextCell t = text_cell(r, c);
        const detail::Glyph& g = detail::glyph_of(t.ch);
        // The low four bits are the foreground and the next three the background; bit 7 is
        // dropped, so 0x9E gives 14 on 1.
        Rgb fg = pal[t.attr & 15], bg = pal[(t.attr >> 4) & 7];
        for (int y = 0; y < kCellH; ++y)
          for (int x = 0; x < kCellW; ++x) {
            auto pixel = static_cast<std::size_t>((r * kCellH + y) * w + c * kCellW + x);
            put(rgb, pixel, detail::glyph_pixel(g, x, y) ? fg : bg);
          }
      }
  }

  // These statics are looked up on the first call only, so a failure lasts for the life of the
  // process.
  static std::string why;
  static auto* write_file = libs::function<decltype(png_image_write_to_file)>(libs::Lib::Png, "png_image_write_to_file", &why);
  static auto* free_image = libs::function<decltype(png_image_free)>(libs::Lib::Png, "png_image_free", &why);
  if (write_file == nullptr || free_image == nullptr) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "qx: no PNG screens: %s\n", why.c_str());
    told = true;
    return false;
  }
  png_image image;
  // libpng's simplified interface expects a zeroed structure with its version set before any call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are packed without padding, as put lays them out.
  int ok = write_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
  free_image(&image);
  return ok != 0;
}

} // namespace qx::video
