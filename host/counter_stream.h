// The random words of the simulation: Threefry4x64-20 (Random123, Salmon et al., SC'11), a
// counter-based generator keyed by (seed, block, chunk, stream), with the number of its 256-bit
// block as the counter; the words of a stream are those blocks' four 64-bit words in counter
// order. Every chunk of samples has its own streams, so the samples are the same whatever the
// number of threads or the order in which chunks run.
#pragma once

#include <Random123/threefry.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace zuhost {

using Threefry = r123::Threefry4x64;

// Generator blocks made per refill (4 words each).
inline constexpr int kWordBatch = 64;

// Writes the 4 x kWordBatch words of the blocks counter .. counter + kWordBatch - 1.
using FillWords = void (*)(const Threefry::key_type& key, std::uint64_t counter, std::uint64_t* words) noexcept;

// The fastest FillWords this processor runs (AVX-512, AVX2 or plain x86-64); every one gives the
// same words.
FillWords chooseFillWords() noexcept;

// One stream of words. `stream` tells apart the streams of one chunk: 0 the main one, 1 the one
// the rare rejections of the variates draw from.
class CounterStream {
 public:
  using result_type = std::uint64_t;

  CounterStream(std::int32_t seed, std::int64_t block, std::int64_t chunk, FillWords fill,
                std::uint64_t stream = 0) noexcept
      : fill_(fill) {
    key_.v[0] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed));
    key_.v[1] = static_cast<std::uint64_t>(block);
    key_.v[2] = static_cast<std::uint64_t>(chunk);
    key_.v[3] = stream;
  }
  static constexpr result_type min() noexcept { return 0; }
  static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }
  __attribute__((always_inline)) result_type operator()() noexcept {
    if (used_ == kWords) refill();
    return words_[used_++];
  }
  // A uniform variate in the open interval (0, 1): 53 random bits, centred in their cell.
  double uniformOpen() noexcept { return (static_cast<double>((*this)() >> 11) + 0.5) * 0x1p-53; }

  // The next words of the stream in place: a pointer to at least one and at most `wanted` of
  // them, their number in `got`; they count as drawn.
  const std::uint64_t* next(unsigned wanted, unsigned& got) noexcept {
    if (used_ == kWords) refill();
    got = kWords - used_ < wanted ? kWords - used_ : wanted;
    const std::uint64_t* at = words_ + used_;
    used_ += got;
    return at;
  }

 private:
  static constexpr unsigned kWords = 4 * kWordBatch;
  __attribute__((noinline)) void refill() noexcept {
    fill_(key_, counter_, words_);
    counter_ += kWordBatch;
    used_ = 0;
  }

  FillWords fill_;
  Threefry::key_type key_{};
  std::uint64_t counter_ = 0;
  unsigned used_ = kWords;
  alignas(64) std::uint64_t words_[kWords];
};

}  // namespace zuhost
