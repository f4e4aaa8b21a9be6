// The chi-square divisors of the simulation (host/chi_square_variates.h): the same bits on every
// instruction-set path this processor runs, and the chi-square law, for shapes below and above 1.
#include "host/chi_square_variates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using zuhost::ChiSquareVariates;
using zuhost::CounterStream;
using zuhost::VariatePath;

std::uint64_t bitsOf(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// X = nu / out^2 of `total` samples drawn in panels of the given sizes, cycled, from one chunk's
// streams; the divisors themselves in `roots`.
std::vector<double> drawPanels(VariatePath path, double nu, int total, const std::vector<int>& sizes,
                               std::vector<double>* roots = nullptr) {
  CounterStream words(777, 0, 5, zuhost::chooseFillWords());
  CounterStream extra(777, 0, 5, zuhost::chooseFillWords(), 1);
  const ChiSquareVariates chiSquare(nu);
  std::vector<double> out(static_cast<std::size_t>(total));
  int done = 0;
  for (std::size_t q = 0; done < total; ++q) {
    const int n = std::min(sizes[q % sizes.size()], total - done);
    chiSquare.inverseRoots(path, words, extra, out.data() + done, n);
    done += n;
  }
  if (roots != nullptr) *roots = out;
  for (double& v : out) v = nu / (v * v);
  return out;
}

// nu = 1 and 1.5 take the scaled draw (shape below 1); 2 is the edge; the others the direct one.
const double kNu[] = {1.0, 1.5, 2.0, 5.0, 17.0, 140.0};

TEST(ChiSquareVariates, EveryPathGivesTheSameBits) {
  constexpr int kTotal = 60000;
  const std::vector<int> sizes = {256, 1, 5, 4, 255, 100, 3, 256};
  for (double nu : kNu) {
    std::vector<double> plain;
    drawPanels(VariatePath::kPlain, nu, kTotal, sizes, &plain);
    for (VariatePath path : {VariatePath::kAvx2, VariatePath::kAvx512}) {
      if (!zuhost::variatePathRuns(path)) continue;
      std::vector<double> other;
      drawPanels(path, nu, kTotal, sizes, &other);
      for (int i = 0; i < kTotal; ++i) {
        ASSERT_EQ(bitsOf(other[static_cast<std::size_t>(i)]), bitsOf(plain[static_cast<std::size_t>(i)]))
            << "nu " << nu << ", path " << static_cast<int>(path) << ", sample " << i;
      }
    }
  }
}

TEST(ChiSquareVariates, FollowTheChiSquareLaw) {
  constexpr int kN = 1 << 19;
  const double n = kN;
  for (double nu : kNu) {
    SCOPED_TRACE(nu);
    std::vector<double> x = drawPanels(zuhost::fastestVariatePath(), nu, kN, {256});
    double sum = 0.0;
    for (double v : x) sum += v;
    const double mean = sum / n;
    // Five standard errors: the mean's is sqrt(2 nu / n).
    EXPECT_LT(std::fabs(mean - nu), 5.0 * std::sqrt(2.0 * nu / n));
    // Kolmogorov distance to the chi-square distribution function, P(nu/2, x/2): sqrt(n) D
    // exceeds 1.95 with probability 0.001 under the law.
    std::sort(x.begin(), x.end());
    double d = 0.0;
    for (int i = 0; i < kN; ++i) {
      const double f = boost::math::gamma_p(nu / 2.0, x[static_cast<std::size_t>(i)] / 2.0);
      d = std::max({d, (i + 1) / n - f, f - i / n});
    }
    EXPECT_LT(std::sqrt(n) * d, 1.95) << "D = " << d;
  }
}

}  // namespace
