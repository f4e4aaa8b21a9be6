// The random words of the simulation. See counter_stream.h.
#include "host/counter_stream.h"

namespace zuhost {
namespace {

// The words are made kWordBatch blocks at a time: the generator's rounds are additions, rotations
// and exclusive ors of 64-bit words, which the compiler turns into vector code across the blocks
// of a batch (eight blocks per instruction with AVX-512's 64-bit rotations: 0.6 ns per word on
// this machine against 2.5 ns for Philox4x64-10 one block at a time). Integer arithmetic only,
// so every instruction set gives the same words, and the batch size does not change the stream.
// The lanes are kept in separate arrays so that the loop over blocks vectorises; the last loop
// puts them in order.
__attribute__((always_inline)) inline void fillWordsBody(const Threefry::key_type& key, std::uint64_t counter,
                                                         std::uint64_t* words) noexcept {
  std::uint64_t lane[4][kWordBatch];
  Threefry generator;
  for (int i = 0; i < kWordBatch; ++i) {
    Threefry::ctr_type c{};
    c.v[0] = counter + static_cast<std::uint64_t>(i);
    const Threefry::ctr_type r = generator(c, key);
    for (int j = 0; j < 4; ++j) lane[j][i] = r.v[j];
  }
  for (int i = 0; i < kWordBatch; ++i) {
    for (int j = 0; j < 4; ++j) words[4 * i + j] = lane[j][i];
  }
}
__attribute__((target("avx512f,avx512vl,avx2"))) void fillWordsAvx512(const Threefry::key_type& key,
                                                                      std::uint64_t counter,
                                                                      std::uint64_t* words) noexcept {
  fillWordsBody(key, counter, words);
}
__attribute__((target("avx2"))) void fillWordsAvx2(const Threefry::key_type& key, std::uint64_t counter,
                                                   std::uint64_t* words) noexcept {
  fillWordsBody(key, counter, words);
}
void fillWordsPlain(const Threefry::key_type& key, std::uint64_t counter, std::uint64_t* words) noexcept {
  fillWordsBody(key, counter, words);
}

}  // namespace

FillWords chooseFillWords() noexcept {
  static const FillWords fill = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0
                                    ? fillWordsAvx512
                                    : (__builtin_cpu_supports("avx2") != 0 ? fillWordsAvx2 : fillWordsPlain);
  return fill;
}

}  // namespace zuhost
