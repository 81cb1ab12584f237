/*
 * Turns PNG files with 8-bit samples into RGBA pixels, and has rsvg-convert draw an SVG file as a
 * PNG. read_png loads a file for decode_png, which walks the chunks, joins the IDAT data, inflates
 * it, undoes the row filters and widens each pixel to four bytes. The steps depend on that order,
 * since the filters work on the packed samples. Decoding failures give an empty optional and a
 * message through `error`, which may be null; render_svg returns its message, empty on success.
 */
#include "png_read.h"

#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

// POSIX leaves declaring environ to the program; glibc's <unistd.h> does it
// too, but only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kit::test {

namespace {

// Each byte is widened before its shift, so that a top byte of 128 or more does not shift into the
// sign bit of an int. The caller makes sure that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Lets a caller record the reason and return the empty result in one statement.
std::optional<Image> fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

// Inflates a zlib stream that must come out at exactly `size` bytes.
bool inflate_exact(const std::vector<std::uint8_t>& in, std::size_t size,
                   std::vector<std::uint8_t>& out) {
  out.assign(size, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(size);
  // One call is enough because the output buffer already has the full expected size. A stream that
  // holds more cannot reach Z_STREAM_END, and one that holds less fails the comparison of
  // total_out.
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return whole;
}

// The predictor of filter type 4: whichever of left, up and upper-left is
// nearest to left + up - upper-left, preferring them in that order on ties.
std::uint8_t paeth(int a, int b, int c) {
  // Worked out in int, as p may fall outside 0 to 255. For a = 100, b = 150, c = 120, p is 130 and
  // the distances are 30, 20 and 10, so c is chosen.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the per-row filters in place: `data` holds `height` rows of a filter
// byte then `stride` bytes; pixels are `bpp` bytes. On success the filter
// bytes are left in place and the rows hold the raw samples.
bool unfilter(std::vector<std::uint8_t>& data, std::size_t height, std::size_t stride,
              std::size_t bpp, std::string* error) {
  // The first row has no row above it and is predicted from zeros.
  const std::vector<std::uint8_t> zeros(stride, 0);
  const std::uint8_t* prior = zeros.data();
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = &data[y * (stride + 1)];
    const int type = row[0];
    std::uint8_t* cur = row + 1;
    for (std::size_t i = 0; i < stride; ++i) {
      // cur[i - bpp] has already been restored by this loop, so bytes must be handled from left to
      // right. The first pixel has no left neighbour and uses 0.
      const int left = i >= bpp ? cur[i - bpp] : 0;
      const int up = prior[i];
      const int upper_left = i >= bpp ? prior[i - bpp] : 0;
      int predicted = 0;
      switch (type) {
        case 0:
          break;
        case 1:
          predicted = left;
          break;
        case 2:
          predicted = up;
          break;
        case 3:
          // The sum is an int and does not wrap: 200 and 100 give 150.
          predicted = (left + up) / 2;
          break;
        case 4:
          predicted = paeth(left, up, upper_left);
          break;
        default:
          if (error != nullptr)
            *error = "row " + std::to_string(y) + " has filter type " + std::to_string(type);
          return false;
      }
      // The cast keeps the result modulo 256, as the filters require: 250 + 10 becomes 4.
      cur[i] = static_cast<std::uint8_t>(cur[i] + predicted);
    }
    // Points at the restored row inside `data`, so rows must be handled from top to bottom.
    prior = cur;
  }
  return true;
}

}  // namespace

// x and y must lie inside the picture; they are not checked. With a width of 10, pixel (3, 2)
// starts at byte (2 * 10 + 3) * 4 = 92.
std::array<std::uint8_t, 4> Image::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::optional<Image> decode_png(const std::vector<std::uint8_t>& file, std::string* error) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    return fail(error, "not a PNG file (no PNG signature)");
  }
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  bool have_header = false, have_end = false;
  std::vector<std::uint8_t> compressed;
  std::size_t at = 8;
  while (!have_end) {
    // A chunk has 12 bytes besides its body: length, type and CRC. `at` never passes the end, so
    // the subtraction cannot wrap. A file that stops without an IEND chunk ends up here too.
    if (file.size() - at < 12)
      return fail(error, "truncated: chunk header past the end of the file");
    const std::uint32_t length = be32(&file[at]);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // At least 12 bytes are left after the check above, so the right side cannot wrap, however
    // large a length the chunk claims.
    if (length > file.size() - at - 12) {
      return fail(error, "truncated: chunk " + type + " of " + std::to_string(length) +
                             " bytes runs past the end of the file");
    }
    const std::uint8_t* body = &file[at + 8];
    at += 12 + std::size_t{length};
    if (!have_header && type != "IHDR")
      return fail(error, "the first chunk is " + type + ", not IHDR");
    if (type == "IHDR") {
      if (have_header) return fail(error, "a second IHDR chunk");
      if (length != 13) return fail(error, "IHDR is " + std::to_string(length) + " bytes, not 13");
      width = be32(body);
      height = be32(body + 4);
      const int depth = body[8], colour = body[9];
      // Multiplied in 64 bits: 65536 x 65536 would come out as 0 in 32 bits and pass the limit.
      if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPngPixels) {
        return fail(error,
                    "unsupported size " + std::to_string(width) + "x" + std::to_string(height));
      }
      // Grey is 1 channel, grey with alpha 2, RGB 3 and RGBA 4. Other colour types, palette
      // pictures among them, give 0 and are refused below.
      channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (depth != 8 || channels == 0) {
        return fail(error, "unsupported bit depth " + std::to_string(depth) + " or colour type " +
                               std::to_string(colour));
      }
      if (body[10] != 0 || body[11] != 0)
        return fail(error, "unknown compression or filter method");
      if (body[12] != 0) return fail(error, "interlaced PNG files are not supported");
      have_header = true;
    } else if (type == "IDAT") {
      // The IDAT chunks together hold one zlib stream, cut at arbitrary places, so they are joined
      // before inflating.
      compressed.insert(compressed.end(), body, body + length);
    } else if (type == "IEND") {
      have_end = true;
    } else if (type == "PLTE") {
      // A suggested palette for a true-colour picture: not needed to decode it.
    } else if (!(type[0] & 0x20)) {
      // Chunks with a lower-case first letter are ancillary and can be passed over.
      return fail(error, "unknown critical chunk " + type);
    }
  }
  if (compressed.empty()) return fail(error, "no IDAT chunk");

  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  std::vector<std::uint8_t> data;
  // Each row has a filter byte in front: a 3 x 2 RGB picture has a stride of 9 and must inflate to
  // 20 bytes.
  if (!inflate_exact(compressed, (stride + 1) * height, data)) {
    return fail(error, "the image data does not inflate to " + std::to_string(height) +
                           " rows of " + std::to_string(stride + 1) + " bytes");
  }
  // With 8-bit samples the bytes per pixel equal the channels. unfilter has already set the
  // message when it fails.
  if (!unfilter(data, height, stride, static_cast<std::size_t>(channels), error))
    return std::nullopt;

  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(std::size_t{width} * height * 4);
  std::uint8_t* out = image.rgba.data();
  for (std::size_t y = 0; y < height; ++y) {
    // The + 1 skips the filter byte, which unfilter leaves in place.
    const std::uint8_t* in = &data[y * (stride + 1) + 1];
    for (std::size_t x = 0; x < width; ++x, in += channels, out += 4) {
      const bool grey = channels <= 2;
      out[0] = in[0];
      out[1] = grey ? in[0] : in[1];
      out[2] = grey ? in[0] : in[2];
      // Alpha is the second sample of a grey pixel with alpha and the fourth of RGBA; without an
      // alpha channel the pixel is opaque.
      out[3] = channels == 2 ? in[1] : channels == 4 ? in[3] : 255;
    }
  }
  return image;
}

std::optional<Image> read_png(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open " + path);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  // Reaching the end of the file does not set badbit, so this reports real read errors only.
  if (in.bad()) return fail(error, "cannot read " + path);
  return decode_png(file, error);
}

std::string render_svg(const std::filesystem::path& svg, const std::filesystem::path& png) {
  // argv needs writable char pointers, so the strings are local copies that live until the call is
  // done.
  std::string program = "rsvg-convert", flag = "-o", out = png.string(), in = svg.string();
  char* argv[] = {program.data(), flag.data(), out.data(), in.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number, not -1, when it fails.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
    return "cannot run rsvg-convert: install the Debian package librsvg2-bin";
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "lost track of rsvg-convert";
  // posix_spawnp may also succeed and have the child exit with 127 when the program cannot be run,
  // so a missing program can show up here.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return "rsvg-convert not found: install the Debian package librsvg2-bin";
  }
  // A child ended by a signal has no exit status and counts as a failure as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "rsvg-convert failed on " + in;
  return "";
}

}  // namespace kit::test
