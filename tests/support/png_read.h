// A small PNG decoder for tests that look at rendered pictures: 8-bit grey,
// grey with alpha, RGB and RGBA (colour types 0, 4, 2 and 6), not
// interlaced, which covers what rsvg-convert writes. Chunk CRCs are not
// checked; everything else that decoding relies on is.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kit::test {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom

  // The pixel at column x, row y (both from 0) as red, green, blue, alpha.
  [[nodiscard]] std::array<std::uint8_t, 4> at(int x, int y) const;
};

// The largest picture read_png accepts, in pixels.
inline constexpr std::uint64_t kMaxPngPixels = 64u << 20;

// Decodes the PNG file at `path`. On failure returns nothing and, if `error`
// is not null, says why there.
std::optional<Image> read_png(const std::string& path, std::string* error);

// The same, from the bytes of a PNG file in memory.
std::optional<Image> decode_png(const std::vector<std::uint8_t>& file, std::string* error);

// Runs rsvg-convert (Debian: librsvg2-bin) on the SVG file `svg`, writing
// the PNG file `png`; returns "" or what went wrong.
std::string render_svg(const std::filesystem::path& svg, const std::filesystem::path& png);

}  // namespace kit::test
