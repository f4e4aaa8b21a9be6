// The normal variates of the simulation (host/normal_variates.h): the same bits on every
// instruction-set path this processor runs, and the standard normal law.
#include "host/normal_variates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using zuhost::CounterStream;
using zuhost::VariatePath;

std::uint64_t bitsOf(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The variates of one chunk's streams drawn in panels of the given sizes, cycled until `total`
// are drawn: sizes not a multiple of the vector width and panels across the stream's refills
// exercise every path's remainder and buffer boundary.
std::vector<double> drawPanels(VariatePath path, int total, const std::vector<int>& sizes) {
  CounterStream words(20240611, 3, 17, zuhost::chooseFillWords());
  CounterStream extra(20240611, 3, 17, zuhost::chooseFillWords(), 1);
  std::vector<double> out(static_cast<std::size_t>(total));
  int done = 0;
  for (std::size_t q = 0; done < total; ++q) {
    const int n = std::min(sizes[q % sizes.size()], total - done);
    zuhost::normalVariates(path, words, extra, out.data() + done, n);
    done += n;
  }
  return out;
}

TEST(NormalVariates, EveryPathGivesTheSameBits) {
  constexpr int kTotal = 400000;  // about 5000 rejected candidates, 50 of them in the tail
  const std::vector<int> sizes = {256, 1, 7, 8, 9, 255, 300, 3, 64, 1000};
  const std::vector<double> plain = drawPanels(VariatePath::kPlain, kTotal, sizes);
  // One variate at a time gives the same sequence.
  {
    CounterStream words(20240611, 3, 17, zuhost::chooseFillWords());
    CounterStream extra(20240611, 3, 17, zuhost::chooseFillWords(), 1);
    for (int i = 0; i < kTotal; ++i) {
      const double z = zuhost::normalVariate(words, extra);
      ASSERT_EQ(bitsOf(z), bitsOf(plain[static_cast<std::size_t>(i)])) << "variate " << i;
    }
  }
  // The sample reaches the tail beyond x_1 = 3.44..., which only the finishing steps draw.
  EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](double z) { return std::fabs(z) > 3.4426198558966521; }), 0);
  int compared = 0;
  for (VariatePath path : {VariatePath::kAvx2, VariatePath::kAvx512}) {
    if (!zuhost::variatePathRuns(path)) continue;
    ++compared;
    const std::vector<double> other = drawPanels(path, kTotal, sizes);
    for (int i = 0; i < kTotal; ++i) {
      ASSERT_EQ(bitsOf(other[static_cast<std::size_t>(i)]), bitsOf(plain[static_cast<std::size_t>(i)]))
          << "path " << static_cast<int>(path) << ", variate " << i;
    }
  }
  // The path the worker takes is among those compared.
  EXPECT_TRUE(zuhost::fastestVariatePath() == VariatePath::kPlain || compared > 0);
}

// Phi(x) by the complementary error function.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(NormalVariates, AreStandardNormal) {
  constexpr int kN = 1 << 21;
  std::vector<double> z = drawPanels(zuhost::fastestVariatePath(), kN, {256});
  const double n = kN;
  double sum = 0.0;
  for (double v : z) sum += v;
  const double mean = sum / n;
  double squares = 0.0;
  for (double v : z) squares += (v - mean) * (v - mean);
  const double variance = squares / (n - 1.0);
  // Five standard errors: the mean's is 1/sqrt(n), the variance's sqrt(2/n). Accepting every
  // wedge candidate without its test moves the variance by 0.0098, ten such errors.
  EXPECT_LT(std::fabs(mean), 5.0 / std::sqrt(n));
  EXPECT_LT(std::fabs(variance - 1.0), 5.0 * std::sqrt(2.0 / n));
  // Beyond the base layer's rectangle (|z| > 3.8 > x_0 = 3.71, probability 2 Phi(-3.8) = 1.4e-4):
  // only the tail's exponential draws reach there.
  const double far = 3.8;
  const double tailP = 2.0 * normalCdf(-far);
  const double tail = static_cast<double>(std::count_if(z.begin(), z.end(), [&](double v) { return std::fabs(v) > far; }));
  EXPECT_LT(std::fabs(tail - n * tailP), 5.0 * std::sqrt(n * tailP)) << tail << " beyond " << far;
  // Kolmogorov distance to Phi: sqrt(n) D exceeds 1.95 with probability 0.001 under the law.
  std::sort(z.begin(), z.end());
  double d = 0.0;
  for (int i = 0; i < kN; ++i) {
    const double f = normalCdf(z[static_cast<std::size_t>(i)]);
    d = std::max({d, (i + 1) / n - f, f - i / n});
  }
  EXPECT_LT(std::sqrt(n) * d, 1.95) << "D = " << d;
}

}  // namespace
