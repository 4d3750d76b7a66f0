/*
 * Removes the speaker's echo from microphone audio with WebRTC's audio processing. Played sound is
 * resampled from 24 to 16 kHz and captured sound is queued, then both go to the library in
 * 160-sample frames, the reference frame ahead of the captured one. Cleaned samples collect until
 * a chunk of the caller's size can be returned. Leftovers of each stage wait in buffers between
 * calls, so the calls must come in stream order and from one thread.
 */
#include "session/echo_canceller.h"

#include <algorithm>
#include <cstring>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace ostrel {

// One frame object serves both directions, which is one reason the two sides must not run at the
// same time.
struct EchoCanceller::Library {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame frame;
};

EchoCanceller::EchoCanceller() : library_(std::make_unique<Library>()) {
  webrtc::Config config;
  // The devices' reported latencies are rough (Bluetooth, sound servers): the library finds the
  // delay itself, and the longer filter holds a room's tail.
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  library_->apm.reset(webrtc::AudioProcessing::Create(config));
  library_->apm->echo_cancellation()->Enable(true);
  // The mildest suppression: it leaves more residual echo but damages the user's voice less when
  // both sides sound at once.
  library_->apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
  library_->apm->high_pass_filter()->Enable(true);
  // The format is set once here; the later calls copy just the samples into the frame.
  library_->frame.sample_rate_hz_ = 16000;
  library_->frame.num_channels_ = 1;
  library_->frame.samples_per_channel_ = ECHO_FRAME_SAMPLES;
}

// Defined here because the unique_ptr can delete Library only where the type is complete.
EchoCanceller::~EchoCanceller() = default;

// Takes any count and passes on whole frames. Two calls with 100 samples each: the first sends
// nothing, the second has 200, sends 160 and carries 40.
void EchoCanceller::add_reference(const std::int16_t* samples, std::size_t count) {
  reference_carry_.insert(reference_carry_.end(), samples, samples + count);
  std::size_t at = 0;
  for (; at + ECHO_FRAME_SAMPLES <= reference_carry_.size(); at += ECHO_FRAME_SAMPLES) {
    webrtc::AudioFrame& frame = library_->frame;
    std::memcpy(frame.data_, reference_carry_.data() + at, ECHO_FRAME_SAMPLES * sizeof(std::int16_t));
    library_->apm->ProcessReverseStream(&frame);
  }
  reference_carry_.erase(reference_carry_.begin(), reference_carry_.begin() + static_cast<std::ptrdiff_t>(at));
}

void EchoCanceller::process_capture(std::int16_t* samples, std::size_t count, int delay_ms) {
  for (std::size_t at = 0; at + ECHO_FRAME_SAMPLES <= count; at += ECHO_FRAME_SAMPLES) {
    webrtc::AudioFrame& frame = library_->frame;
    std::memcpy(frame.data_, samples + at, ECHO_FRAME_SAMPLES * sizeof(std::int16_t));
    // The library expects the delay before each ProcessStream call while echo cancellation is on;
    // a negative estimate is raised to 0.
    library_->apm->set_stream_delay_ms(std::max(delay_ms, 0));
    library_->apm->ProcessStream(&frame);
    std::memcpy(samples + at, frame.data_, ECHO_FRAME_SAMPLES * sizeof(std::int16_t));
  }
}

bool in_process_echo_canceller_available() { return true; }

struct CaptureCleaner::Buffers {
  EchoCanceller canceller;
  std::vector<std::int16_t> resampled;
  std::vector<std::int16_t> resample_carry;
  std::vector<std::int16_t> pending;  // captured, less than a frame
  std::vector<std::int16_t> cleaned;  // cleaned, not given back yet
};

CaptureCleaner::CaptureCleaner() : buffers_(std::make_unique<Buffers>()) {}
CaptureCleaner::~CaptureCleaner() = default;

// With chunks of 1024 samples, the first call cleans six frames (960), keeps 64 pending and
// returns nothing. The second has 1088 pending, cleans another 960, returns 1024 of the 1920
// cleaned and keeps 896.
std::optional<std::string> CaptureCleaner::clean(const std::int16_t* played, std::size_t played_count,
                                                 const std::string& chunk, int delay_ms) {
  Buffers& b = *buffers_;
  resample_24k_to_16k(played, played_count, b.resampled, b.resample_carry);
  const std::size_t samples = chunk.size() / 2;
  const std::size_t at = b.pending.size();
  b.pending.resize(at + samples);
  // Copied as bytes because a string's data need not be aligned for 16-bit samples; an odd last
  // byte is dropped.
  std::memcpy(b.pending.data() + at, chunk.data(), samples * 2);
  // One reference frame before each captured frame: the library reads the delay from how far
  // the reference runs ahead, so it is fed evenly rather than in the devices' bursts.
  const std::int16_t silence[ECHO_FRAME_SAMPLES] = {};
  std::size_t done = 0;
  std::size_t used = 0;
  for (; done + ECHO_FRAME_SAMPLES <= b.pending.size(); done += ECHO_FRAME_SAMPLES) {
    // When less than a whole reference frame is left, silence stands in for it and the partial
    // frame stays queued for the next call, so no played sample is split or padded.
    const bool have = used + ECHO_FRAME_SAMPLES <= b.resampled.size();
    b.canceller.add_reference(have ? b.resampled.data() + used : silence, ECHO_FRAME_SAMPLES);
    if (have) used += ECHO_FRAME_SAMPLES;
    b.canceller.process_capture(b.pending.data() + done, ECHO_FRAME_SAMPLES, delay_ms);
  }
  // A reference that runs far ahead (the speaker's clock a little fast) is cut back to a
  // chunk's worth, so the delay it adds stays bounded.
  b.resampled.erase(b.resampled.begin(), b.resampled.begin() + static_cast<std::ptrdiff_t>(used));
  // With 320-sample chunks, a surplus of 700 exceeds 640 and is cut to its newest 320; one of 600
  // stays. The gap between the two limits avoids cutting at every call.
  if (b.resampled.size() > samples * 2)
    b.resampled.erase(b.resampled.begin(), b.resampled.end() - static_cast<std::ptrdiff_t>(samples));
  b.cleaned.insert(b.cleaned.end(), b.pending.begin(), b.pending.begin() + static_cast<std::ptrdiff_t>(done));
  b.pending.erase(b.pending.begin(), b.pending.begin() + static_cast<std::ptrdiff_t>(done));
  // The cleaned samples stay queued, so nothing is lost by returning no chunk.
  if (b.cleaned.size() < samples) return std::nullopt;
  std::string out(samples * 2, '\0');
  std::memcpy(out.data(), b.cleaned.data(), samples * 2);
  b.cleaned.erase(b.cleaned.begin(), b.cleaned.begin() + static_cast<std::ptrdiff_t>(samples));
  return out;
}

// Appends to `out` without clearing it. Seven samples make two groups and four output samples, and
// the seventh waits in `carry`, so each stream needs a carry of its own.
void resample_24k_to_16k(const std::int16_t* in, std::size_t count, std::vector<std::int16_t>& out,
                         std::vector<std::int16_t>& carry) {
  carry.insert(carry.end(), in, in + count);
  std::size_t at = 0;
  for (; at + 3 <= carry.size(); at += 3) {
    out.push_back(carry[at]);
    // The sum is computed as int, so two loud samples cannot overflow: 10, 20, 30 gives 10 and 25.
    out.push_back(static_cast<std::int16_t>((carry[at + 1] + carry[at + 2]) / 2));
  }
  carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace ostrel
