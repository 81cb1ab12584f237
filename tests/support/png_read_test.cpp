// The PNG decoder on a picture rsvg-convert renders, on hand-made files that
// use every row filter in every colour type it reads, and on damaged files.
#include "png_read.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kit::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

// A directory under the system's temporary directory, removed when the test ends.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "png_read-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PngRead, ReadsWhatRsvgConvertRenders) {
  // Red and blue halves over white at the top, then white, then transparent
  // rows with a half-transparent green square at the right.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
  <rect x="0" y="0" width="40" height="15" fill="#ffffff"/>
  <rect x="0" y="0" width="20" height="10" fill="#ff0000"/>
  <rect x="20" y="0" width="20" height="10" fill="#0000ff"/>
  <rect x="30" y="15" width="10" height="5" fill="#00ff00" fill-opacity="0.5"/>
</svg>
)";
  Scratch scratch;
  write_file(scratch.dir / "in.svg", svg);
  const fs::path png = scratch.dir / "out.png";
  const std::string trouble = render_svg(scratch.dir / "in.svg", png);
  ASSERT_EQ(trouble, "");

  std::string error;
  const std::optional<Image> image = read_png(png.string(), &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->width, 40);
  EXPECT_EQ(image->height, 20);
  struct Probe {
    int x, y;
    Pixel want;
  };
  for (const Probe& p : {Probe{0, 0, {255, 0, 0, 255}}, Probe{19, 9, {255, 0, 0, 255}},
                         Probe{20, 0, {0, 0, 255, 255}}, Probe{39, 9, {0, 0, 255, 255}},
                         Probe{5, 12, {255, 255, 255, 255}}, Probe{35, 14, {255, 255, 255, 255}},
                         Probe{5, 18, {0, 0, 0, 0}}}) {
    EXPECT_EQ(image->at(p.x, p.y), p.want) << "at " << p.x << "," << p.y;
  }
  // Half-transparent green: the exact values depend on rounding.
  const Pixel green = image->at(35, 18);
  EXPECT_LE(green[0], 2);
  EXPECT_GE(green[1], 250);
  EXPECT_LE(green[2], 2);
  EXPECT_NEAR(green[3], 128, 2);

  // The same file cut short at any of a few places is refused.
  std::ifstream in(png, std::ios::binary);
  const Bytes whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const std::size_t keep :
       {std::size_t{4}, std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    error.clear();
    EXPECT_FALSE(decode_png(cut, &error)) << keep << " bytes";
    EXPECT_NE(error, "") << keep << " bytes";
  }
}

// Hand-made PNG files.

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& file, const std::string& type, const Bytes& body) {
  put32(file, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), body.begin(), body.end());
  file.insert(file.end(), typed.begin(), typed.end());
  put32(file, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

struct Header {
  std::uint32_t width = 5, height = 5;
  std::uint8_t depth = 8, colour = 2, interlace = 0;
};

// A PNG file of `header` whose image data is `rows` (filter bytes included)
// compressed.
Bytes make_png(const Header& h, const Bytes& rows) {
  Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  put32(ihdr, h.width);
  put32(ihdr, h.height);
  ihdr.insert(ihdr.end(), {h.depth, h.colour, 0, 0, h.interlace});
  chunk(file, "IHDR", ihdr);
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes packed(size);
  compress(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(size);
  // Split in two IDAT chunks with a text chunk before them, as encoders may.
  chunk(file, "tEXt", Bytes{'a', 0, 'b'});
  chunk(file, "IDAT",
        Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size / 2)));
  chunk(file, "IDAT", Bytes(packed.begin() + static_cast<std::ptrdiff_t>(size / 2), packed.end()));
  chunk(file, "IEND", {});
  return file;
}

int predictor(int filter, int left, int up, int upper_left) {
  switch (filter) {
    case 1:
      return left;
    case 2:
      return up;
    case 3:
      return (left + up) >> 1;
    case 4: {
      const int p = left + up - upper_left;
      const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upper_left);
      return pa <= pb && pa <= pc ? left : pb <= pc ? up : upper_left;
    }
    default:
      return 0;
  }
}

// Filters `raw` (height rows of `stride` bytes) with filter type y on row y
// modulo 5.
Bytes filter_rows(const Bytes& raw, std::size_t height, std::size_t stride, std::size_t bpp) {
  Bytes out;
  for (std::size_t y = 0; y < height; ++y) {
    const int filter = static_cast<int>(y % 5);
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < stride; ++i) {
      const auto sample = [&](std::size_t row, std::size_t col) { return raw[row * stride + col]; };
      const int left = i >= bpp ? sample(y, i - bpp) : 0;
      const int up = y > 0 ? sample(y - 1, i) : 0;
      const int upper_left = y > 0 && i >= bpp ? sample(y - 1, i - bpp) : 0;
      out.push_back(
          static_cast<std::uint8_t>(sample(y, i) - predictor(filter, left, up, upper_left)));
    }
  }
  return out;
}

TEST(PngRead, UndoesEveryFilterInEveryColourType) {
  struct Case {
    std::uint8_t colour;
    std::size_t channels;
  };
  const std::uint32_t width = 7, height = 10;  // every filter twice, the first time on row 0
  for (const Case c : {Case{0, 1}, Case{4, 2}, Case{2, 3}, Case{6, 4}}) {
    SCOPED_TRACE("colour type " + std::to_string(c.colour));
    const std::size_t stride = width * c.channels;
    Bytes raw(stride * height);
    // Seven values 37 apart in a fixed pseudo-random order: odd sums for the
    // Average filter's rounding, the ties of the Paeth predictor that change
    // its choice, and differences that wrap around 256.
    std::uint32_t x = 1;
    for (std::uint8_t& sample : raw) {
      x = (x * 1103515245u + 12345u) & 0x7fffffffu;
      sample = static_cast<std::uint8_t>((x >> 16) % 7 * 37);
    }
    std::string error;
    const std::optional<Image> image = decode_png(
        make_png({width, height, 8, c.colour, 0}, filter_rows(raw, height, stride, c.channels)),
        &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 7);
    ASSERT_EQ(image->height, 10);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* s = &raw[y * stride + x * c.channels];
        const Pixel want = c.channels == 1   ? Pixel{s[0], s[0], s[0], 255}
                           : c.channels == 2 ? Pixel{s[0], s[0], s[0], s[1]}
                           : c.channels == 3 ? Pixel{s[0], s[1], s[2], 255}
                                             : Pixel{s[0], s[1], s[2], s[3]};
        ASSERT_EQ(image->at(static_cast<int>(x), static_cast<int>(y)), want)
            << "at " << x << "," << y;
      }
    }
  }
}

TEST(PngRead, RefusesWhatItCannotDecode) {
  const Header good;
  const Bytes rows = filter_rows(Bytes(std::size_t{5} * 5 * 3, 7), 5, 15, 3);
  ASSERT_TRUE(decode_png(make_png(good, rows), nullptr));

  Bytes bad_signature = make_png(good, rows);
  bad_signature[1] = 'Q';
  Bytes long_chunk = make_png(good, rows);
  long_chunk[8 + 25 + 3] += 200;  // the length of the chunk after IHDR
  Bytes bad_filter = rows;
  bad_filter[15 + 1] = 5;  // row 1's filter byte
  struct Case {
    const char* what;
    Bytes file;
    const char* says;  // words the error message must hold
  };
  const Case cases[] = {
      {"bad signature", bad_signature, "signature"},
      {"chunk longer than the file", long_chunk, "past the end"},
      {"too many pixels", make_png({65536, 65536, 8, 2, 0}, rows), "size 65536x65536"},
      {"16-bit samples", make_png({5, 5, 16, 2, 0}, rows), "bit depth 16"},
      {"palette colour type", make_png({5, 5, 8, 3, 0}, rows), "colour type 3"},
      {"interlaced", make_png({5, 5, 8, 2, 1}, rows), "interlaced"},
      {"image data one row short", make_png(good, Bytes(rows.begin(), rows.end() - 16)), "inflate"},
      {"image data one byte long",
       make_png(good,
                [&] {
                  Bytes r = rows;
                  r.push_back(0);
                  return r;
                }()),
       "inflate"},
      {"unknown filter type", make_png(good, bad_filter), "filter type 5"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(decode_png(c.file, &error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(read_png("/nonexistent/picture.png", &error));
  EXPECT_NE(error.find("/nonexistent/picture.png"), std::string::npos);
}

}  // namespace
}  // namespace kit::test
