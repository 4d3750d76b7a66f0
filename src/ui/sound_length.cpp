#include "ui/sound_length.h"

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace ostrel {

namespace {

struct FrameInfo {
  std::size_t bytes = 0;
  double seconds = 0.0;
};

// The frame whose header starts at `p` (four bytes), or nothing when it is not a valid header.
std::optional<FrameInfo> frame_at(const unsigned char* p) {
  if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return std::nullopt;
  const int version = (p[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int bitrate_index = (p[2] >> 4) & 15;
  const int rate_index = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
  const bool mpeg1 = version == 3;
  // kbit/s by [table][index]: MPEG 1 layers I, II, III; MPEG 2/2.5 layer I; MPEG 2/2.5 II and III.
  static constexpr std::array<std::array<int, 15>, 5> BITRATES{{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  }};
  static constexpr std::array<int, 3> RATES_MPEG1{44100, 48000, 32000};
  const int table = mpeg1 ? (3 - layer) : (layer == 3 ? 3 : 4);
  const int bitrate = BITRATES[table][bitrate_index] * 1000;
  int rate = RATES_MPEG1[rate_index];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  int samples = 0;
  std::size_t bytes = 0;
  if (layer == 3) {  // layer I: 384 samples in slots of four bytes
    samples = 384;
    const int slots = 12 * bitrate / rate + padding;
    bytes = static_cast<std::size_t>(slots) * 4;
  } else {
    samples = (layer == 1 && !mpeg1) ? 576 : 1152;
    const int frame_bytes = samples / 8 * bitrate / rate + padding;
    bytes = static_cast<std::size_t>(frame_bytes);
  }
  if (bytes < 4) return std::nullopt;
  return FrameInfo{bytes, static_cast<double>(samples) / rate};
}

}  // namespace

std::optional<double> mpeg_audio_seconds(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  if (size >= 10 && bytes.substr(0, 3) == "ID3") {
    // A synchsafe size: seven bits a byte; a footer adds ten bytes.
    const std::size_t tag = (static_cast<std::size_t>(data[6] & 0x7f) << 21) | ((data[7] & 0x7f) << 14) |
                            ((data[8] & 0x7f) << 7) | (data[9] & 0x7f);
    at = 10 + tag + ((data[5] & 0x10) ? 10 : 0);
  }
  // The first frame may follow some padding; look for it a little way on.
  std::optional<FrameInfo> frame;
  const std::size_t search_end = std::min(size, at + 4096);
  while (at + 4 <= search_end && !(frame = frame_at(data + at))) ++at;
  if (!frame) return std::nullopt;
  double seconds = 0.0;
  while (frame && at + frame->bytes <= size) {
    seconds += frame->seconds;
    at += frame->bytes;
    frame = at + 4 <= size ? frame_at(data + at) : std::nullopt;
  }
  if (seconds <= 0.0) return std::nullopt;
  return seconds;
}

std::optional<double> sound_file_seconds(const std::filesystem::path& file, std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return mpeg_audio_seconds(bytes);
}

}  // namespace ostrel
