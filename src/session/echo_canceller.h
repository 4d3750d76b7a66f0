#pragma once
// An echo canceller in the process (WebRTC's audio processing): the speaker's signal goes in as
// the reference, the microphone's comes out with the reference's echo taken away. Both sides
// are 16 kHz mono 16-bit and are cut into the library's 10 ms frames here (a partial frame
// waits for the rest). Nothing here knows the devices: the caller feeds both directions from
// one thread, the reference first, and tells the stream delay (the time from a reference
// sample being given to its echo being captured, biased low).
// Not thread safe: one thread feeds both sides. Built where the library is (Linux); elsewhere
// only CaptureCleaner exists, and says it is not available.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

inline constexpr int ECHO_FRAME_SAMPLES = 160;  // 10 ms at 16 kHz

class EchoCanceller {
 public:
  EchoCanceller();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // What the speaker plays, resampled to 16 kHz.
  void add_reference(const std::int16_t* samples, std::size_t count);
  // Microphone samples, cleaned in place; `count` must be whole frames. `delay_ms` as above.
  void process_capture(std::int16_t* samples, std::size_t count, int delay_ms);

 private:
  struct Library;
  std::unique_ptr<Library> library_;
  std::vector<std::int16_t> reference_carry_;
};

// Whether this build has the canceller.
bool in_process_echo_canceller_available();

// The microphone's chunks cleaned of what the speaker played: each call takes what the speaker
// played since the last one (24 kHz) and a captured chunk (16 kHz), and gives back a cleaned
// chunk of the same size once enough cleaned samples wait (they lag by less than a frame).
// Without the canceller in this build the chunk comes back as it is. One thread.
class CaptureCleaner {
 public:
  CaptureCleaner();
  ~CaptureCleaner();
  CaptureCleaner(const CaptureCleaner&) = delete;
  CaptureCleaner& operator=(const CaptureCleaner&) = delete;
  std::optional<std::string> clean(const std::int16_t* played, std::size_t played_count, const std::string& chunk,
                                   int delay_ms);

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// 24 kHz to 16 kHz by linear interpolation: of every three samples the first, and the mean of
// the other two (the point halfway between them). `carry` keeps a group's start for the next
// call.
void resample_24k_to_16k(const std::int16_t* in, std::size_t count, std::vector<std::int16_t>& out,
                         std::vector<std::int16_t>& carry);

}  // namespace ostrel
