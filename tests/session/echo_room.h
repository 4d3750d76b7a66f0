#pragma once
// A synthetic room for the echo canceller: a speech-like far end (noise shaped by a syllable
// rate envelope), its echo at the microphone (delayed, attenuated, with a short tail), and a
// near-end voice (a gliding tone) to mix in. All 16 kHz mono.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ostrel::test {

inline std::vector<double> speech_like(std::size_t samples, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> out(samples);
  double low = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    low = 0.7 * low + 0.3 * noise(random);  // a spectrum tilted like a voice's
    const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * static_cast<double>(i) / 16000);
    out[i] = 6000 * envelope * low;
  }
  return out;
}

// The echo of `far` as a microphone hears it: `delay` samples late, half its level, and two
// weaker reflections.
inline std::vector<double> room_echo(const std::vector<double>& far, std::size_t delay) {
  std::vector<double> out(far.size(), 0.0);
  for (std::size_t i = 0; i < far.size(); ++i) {
    if (i >= delay) out[i] += 0.5 * far[i - delay];
    if (i >= delay + 80) out[i] += 0.2 * far[i - delay - 80];
    if (i >= delay + 200) out[i] += 0.1 * far[i - delay - 200];
  }
  return out;
}

inline std::vector<double> near_voice(std::size_t samples) {
  std::vector<double> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000;
    out[i] = 4000 * std::sin(2 * M_PI * (300 + 40 * std::sin(2 * M_PI * 0.5 * t)) * t);
  }
  return out;
}

inline std::vector<std::int16_t> to_pcm(const std::vector<double>& signal) {
  std::vector<std::int16_t> out(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(signal[i], -32768.0, 32767.0));
  return out;
}

inline double power_db(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-9);
}

// The root mean square of little-endian 16-bit PCM bytes (0 for none).
inline double rms(const std::string& pcm) {
  double sum = 0;
  const std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                             (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
    sum += static_cast<double>(v) * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

}  // namespace ostrel::test
