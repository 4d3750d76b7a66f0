/*
 * Measures whether a capture is practically black and turns it into bytes that a vision model can
 * take. Both jobs read the file and decode it through the same two bounded steps, so the limits on
 * file size and pixel count hold for each. One then reduces the picture to 8-bit RGB and looks at
 * its statistics, while the other shrinks and encodes it. Errors on the way travel as exceptions
 * up to the two entry points, which turn them into an ordinary result.
 */
#include "tools/screen_image.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <vips/vips8>

#include "platform/text.h"

namespace ostrel {
namespace {

using vips::VImage;

constexpr int PNG_COMPRESSION = 9;
constexpr int JPEG_QUALITY = 88;

std::optional<std::string> read_bounded(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > MAX_CAPTURE_FILE_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // Measured again on what was really read, as the file may have grown since file_size looked at
  // it.
  if (bytes.size() > MAX_CAPTURE_FILE_BYTES) return std::nullopt;
  return bytes;
}

// Decodes the whole image from memory; throws vips::VError (or std::runtime_error) on failure.
VImage decode(const std::string& bytes) {
  if (!vips_started()) throw std::runtime_error("libvips could not start");
  // libvips reads from this buffer without copying it, so `bytes` must outlive the returned image
  // and every image derived from it.
  VImage image =
      VImage::new_from_buffer(bytes.data(), bytes.size(), "", VImage::option()->set("access", VIPS_ACCESS_RANDOM));
  // Widened before multiplying, because the product may not fit an int: 50000 x 50000 is
  // 2,500,000,000.
  const auto pixels = static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
  if (pixels == 0 || pixels > MAX_CAPTURE_PIXELS) throw std::runtime_error("image size out of bounds");
  return image;
}

bool is_grey8(const VImage& image) { return image.bands() == 1 && image.format() == VIPS_FORMAT_UCHAR; }

// 8-bit sRGB with three bands; alpha is dropped, not composited (as a screenshot's alpha is
// opaque anyway).
VImage to_rgb8(VImage image) {
  // Alpha is the last band, so keeping the first n - 1 turns RGBA into three bands and grey with
  // alpha into one.
  if (image.has_alpha()) image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  }
  return image;
}

// The shape that is sent: 8-bit greyscale stays, every other shape becomes 8-bit RGB.
VImage to_sendable(VImage image) {
  // Grey with alpha has two bands and so fails this test; it goes out as RGB.
  if (is_grey8(image)) return image;
  return to_rgb8(std::move(image));
}

VImage fit_inside(VImage image) {
  const int longer = std::max(image.width(), image.height());
  if (longer <= VISION_MAX_DIMENSION) return image;
  const double scale = static_cast<double>(VISION_MAX_DIMENSION) / longer;
  // Each side is rounded by itself and then gets its own factor. 2880 x 1801 has scale 0.625 and
  // becomes 1800 x 1126, with vscale 1126 / 1801. The lower bound of 1 matters for thin images:
  // 4000 x 1 would otherwise round to a height of 0.
  const int width = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
  const double hscale = static_cast<double>(width) / image.width();
  const double vscale = static_cast<double>(height) / image.height();
  VImage resized = image.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  // The resampler rounds the output size itself; a stray extra row or column is cut off.
  if (resized.width() > width || resized.height() > height) {
    resized = resized.crop(0, 0, std::min(width, resized.width()), std::min(height, resized.height()));
  }
  return resized;
}

std::string take_blob(VipsBlob* blob) {
  std::size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string bytes(static_cast<const char*>(data), length);
  // The bytes are copied by now, so the reference that the save call handed over is given back
  // here; the blob must not be used afterwards.
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

ImagePart encode(VImage image) {
  std::string png =
      take_blob(image.pngsave_buffer(VImage::option()->set("compression", PNG_COMPRESSION)->set("strip", true)));
  if (png.size() <= VISION_MAX_INLINE_BYTES) return {std::move(png), "image/png"};
  if (image.bands() == 1) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  std::string jpeg = take_blob(image.jpegsave_buffer(
      VImage::option()->set("Q", JPEG_QUALITY)->set("optimize_coding", true)->set("strip", true)));
  return {std::move(jpeg), "image/jpeg"};
}

}  // namespace

bool vips_started() {
  // A failed start is remembered as well: later calls return false without another try.
  static const bool ready = [] {
    if (VIPS_INIT("ostrel") != 0) return false;
    vips_cache_set_max(0);
    return true;
  }();
  return ready;
}

std::string guess_image_mime_type(const std::filesystem::path& file) {
  const std::string ext = lower_neutral(file.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".tif" || ext == ".tiff") return "image/tiff";
  return "image/png";
}

bool image_looks_blank(const std::filesystem::path& file) {
  const auto bytes = read_bounded(file);
  if (!bytes) return false;
  try {
    const VImage rgb = to_rgb8(decode(*bytes));
    // stats(): row 0 sums up all bands, row 1 + b is band b; column 1 the maximum, 4 the mean.
    const VImage stats = rgb.stats();
    double brightest = 0.0, mean_sum = 0.0;
    for (int band = 0; band < 3; ++band) {
      brightest = std::max(brightest, stats.getpoint(1, band + 1).at(0));
      mean_sum += stats.getpoint(4, band + 1).at(0);
    }
    // The mean catches dark captures with a few bright pixels: a maximum of 200 passes the first
    // test, but channel means of 1, 2 and 3 average 2, which counts as blank.
    return brightest <= 8.0 || mean_sum / 3.0 <= 3.0;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<ImagePart> build_image_part(const std::filesystem::path& file) {
  auto bytes = read_bounded(file);
  if (!bytes) return std::nullopt;
  try {
    return encode(fit_inside(to_sendable(decode(*bytes))));
  } catch (const std::exception&) {
    // Unwinding has already released the images that read from this string, so it can be moved
    // out.
    return ImagePart{std::move(*bytes), guess_image_mime_type(file)};
  }
}

}  // namespace ostrel
