#pragma once
// The screen capture's image on its way to the vision model, with libvips: the blank test
// (a missing screen-recording permission gives black or empty captures) and the image part
// (at most VISION_MAX_DIMENSION pixels on the longer side, PNG while it stays within
// VISION_MAX_INLINE_BYTES, else JPEG). Pure functions of the file; safe on any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

inline constexpr int VISION_MAX_DIMENSION = 1800;
inline constexpr std::size_t VISION_MAX_INLINE_BYTES = 5500000;

// Files above this size are not read at all (the image part carries nothing).
inline constexpr std::uintmax_t MAX_CAPTURE_FILE_BYTES = std::uintmax_t{64} * 1024 * 1024;
// Images with more pixels than this are not decoded (the raw bytes are sent instead).
inline constexpr std::uint64_t MAX_CAPTURE_PIXELS = std::uint64_t{120} * 1000 * 1000;

// Starts libvips once per process (its operation cache off, so a cached decode never stands
// in for a new file of the same name); false when it cannot start.
bool vips_started();

struct ImagePart {
  std::string bytes;      // the encoded image
  std::string mime_type;  // "image/png" or "image/jpeg" (or the guess for unchanged bytes)
};

// Blank when, after conversion to 8-bit RGB, the brightest channel maximum is 8 or
// less, or the average of the three channel means is 3 or less. An image that cannot be read,
// decoded or measured is not blank.
bool image_looks_blank(const std::filesystem::path& file);

// The MIME type of the file's extension: .jpg/.jpeg, .png, .gif, .webp, .bmp, .tif/.tiff;
// "image/png" otherwise.
std::string guess_image_mime_type(const std::filesystem::path& file);

// The image decoded, converted to 8-bit greyscale or RGB without alpha, shrunk with
// Lanczos resampling to fit VISION_MAX_DIMENSION square, encoded as size-optimised PNG when that
// stays within VISION_MAX_INLINE_BYTES, else as RGB JPEG at quality 88. When decoding or
// encoding fails, the file's own bytes with the guessed MIME type; nothing when the file
// cannot be read or exceeds MAX_CAPTURE_FILE_BYTES.
std::optional<ImagePart> build_image_part(const std::filesystem::path& file);

}  // namespace ostrel
