#pragma once
// A lock-free ring of 16-bit samples between exactly one producer thread and one consumer
// thread: the audio device's callback on one side, the session on the other. Neither side
// ever waits, locks or allocates, so the device's callback may use it.
// Thread rules: push, free_space and discard_all belong to the producer; pop and pop_exact to
// the consumer; available and the counters may be read by either (a snapshot).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ostrel {

class SampleRing {
 public:
  // Holds `capacity` samples, rounded up to a power of two.
  explicit SampleRing(std::size_t capacity) {
    std::size_t size = 1;
    while (size < capacity) size <<= 1;
    samples_ = std::make_unique<std::int16_t[]>(size);
    mask_ = size - 1;
  }
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return mask_ + 1; }

  // Producer. Copies as many of the samples as fit and returns how many it took.
  std::size_t push(const std::int16_t* from, std::size_t count) {
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    const std::size_t room = capacity() - static_cast<std::size_t>(write - read_.load(std::memory_order_acquire));
    const std::size_t n = count < room ? count : room;
    const std::size_t at = static_cast<std::size_t>(write) & mask_;
    const std::size_t first = n < capacity() - at ? n : capacity() - at;
    std::memcpy(samples_.get() + at, from, first * sizeof(std::int16_t));
    std::memcpy(samples_.get(), from + first, (n - first) * sizeof(std::int16_t));
    write_.store(write + n, std::memory_order_release);
    return n;
  }
  std::size_t free_space() const {
    return capacity() -
           static_cast<std::size_t>(write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }
  // Producer. Everything pushed so far is dropped; the consumer skips it at its next pop, and
  // available() leaves it out at once.
  void discard_all() { discard_to_.store(write_.load(std::memory_order_relaxed), std::memory_order_release); }

  // Samples waiting for the consumer (those a discard dropped aside).
  std::size_t available() const {
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::uint64_t skip = discard_to_.load(std::memory_order_acquire);
    if (skip > read) read = skip;
    return static_cast<std::size_t>(write - read);
  }

  // Consumer. Copies up to `count` samples out; returns how many. Applies a discard first, and
  // tells whether it did through `discarded`.
  std::size_t pop(std::int16_t* to, std::size_t count, bool* discarded = nullptr) {
    std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t skip = discard_to_.load(std::memory_order_acquire);
    if (discarded) *discarded = skip > read;
    if (skip > read) read = skip;
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    const std::size_t ready = static_cast<std::size_t>(write - read);
    const std::size_t n = count < ready ? count : ready;
    const std::size_t at = static_cast<std::size_t>(read) & mask_;
    const std::size_t first = n < capacity() - at ? n : capacity() - at;
    std::memcpy(to, samples_.get() + at, first * sizeof(std::int16_t));
    std::memcpy(to + first, samples_.get(), (n - first) * sizeof(std::int16_t));
    read_.store(read + n, std::memory_order_release);
    return n;
  }
  // Consumer. Takes exactly `count` samples when that many wait, else nothing.
  bool pop_exact(std::int16_t* to, std::size_t count) {
    if (available() < count) return false;
    return pop(to, count) == count;
  }

  // Samples pushed and taken since the start, discarded ones counted as taken.
  std::uint64_t pushed() const { return write_.load(std::memory_order_acquire); }
  std::uint64_t taken() const { return read_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<std::int16_t[]> samples_;
  std::size_t mask_ = 0;
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::atomic<std::uint64_t> discard_to_{0};
};

}  // namespace ostrel
