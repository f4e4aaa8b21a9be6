// Chi-square variates, a panel at a time. See chi_square_variates.h.
//
// Built with -ffp-contract=off (CMakeLists.txt): the squeeze of a first try is computed in vector
// instructions on one path and in scalar ones on another, and again one at a time when it fails;
// every one must round alike.
#include "host/chi_square_variates.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zuhost {
namespace {

constexpr double kSmallest = std::numeric_limits<double>::min();
constexpr double kSqueeze = 0.0331;

typedef double Doubles4 __attribute__((vector_size(32)));

// The squeeze of the first tries of samples [0, n) (n rounded up to 4; the arrays have room):
// x2[i] = 2 d v^3 (at least the smallest normal double), accepted[i] != 0 when the squeeze
// accepts. Vectors are read and written through memcpy, never passed by value, so no calling
// convention depends on the instruction set.
__attribute__((always_inline)) inline void squeezeBody(double c, double d, const double* x, const double* u, int n,
                                                      double* twoG, long long* accepted) noexcept {
  for (int i = 0; i < n; i += 4) {
    Doubles4 xs, us;
    std::memcpy(&xs, x + i, sizeof xs);
    std::memcpy(&us, u + i, sizeof us);
    const Doubles4 v = 1.0 + c * xs;
    const Doubles4 v3 = v * v * v;
    const Doubles4 square = xs * xs;
    const auto ok = (v > 0.0) & (us < 1.0 - kSqueeze * square * square);
    Doubles4 g = 2.0 * (d * v3);
    g = g >= kSmallest ? g : kSmallest;
    std::memcpy(twoG + i, &g, sizeof g);
    std::memcpy(accepted + i, &ok, sizeof ok);
  }
}
__attribute__((target("avx2"))) void squeezeAvx2(double c, double d, const double* x, const double* u, int n,
                                                 double* twoG, long long* accepted) noexcept {
  squeezeBody(c, d, x, u, n, twoG, accepted);
}
void squeezePlain(double c, double d, const double* x, const double* u, int n, double* twoG,
                  long long* accepted) noexcept {
  squeezeBody(c, d, x, u, n, twoG, accepted);
}

// A uniform in (0, 1) from a word: 53 bits, centred in their cell (CounterStream::uniformOpen).
inline double uniformOf(std::uint64_t w) noexcept { return (static_cast<double>(w >> 11) + 0.5) * 0x1p-53; }

// out[0, n) = the uniforms of the next n words.
void uniforms(CounterStream& words, double* out, int n) noexcept {
  int done = 0;
  while (done < n) {
    unsigned got = 0;
    const std::uint64_t* w = words.next(static_cast<unsigned>(n - done), got);
    for (unsigned i = 0; i < got; ++i) out[done + static_cast<int>(i)] = uniformOf(w[i]);
    done += static_cast<int>(got);
  }
}

}  // namespace

ChiSquareVariates::ChiSquareVariates(double nu) noexcept
    : nu_(nu), shape_(nu / 2.0), boosted_(!(shape_ >= 1.0)), d_((boosted_ ? shape_ + 1.0 : shape_) - 1.0 / 3.0),
      c_(1.0 / std::sqrt(9.0 * d_)) {}

double ChiSquareVariates::operator()(CounterStream& words, CounterStream& extra) const noexcept {
  double v = 0.0;
  for (;;) {
    const double x = normalVariate(words, extra);
    v = 1.0 + c_ * x;
    if (!(v > 0.0)) continue;
    v = v * v * v;
    const double u = words.uniformOpen();
    const double x2 = x * x;
    if (u < 1.0 - kSqueeze * x2 * x2) break;
    if (std::log(u) < 0.5 * x2 + d_ * (1.0 - v + std::log(v))) break;
  }
  double g = d_ * v;
  if (boosted_) g *= std::pow(words.uniformOpen(), 1.0 / shape_);
  const double x = 2.0 * g;
  return x >= kSmallest ? x : kSmallest;
}

void ChiSquareVariates::inverseRoots(VariatePath path, CounterStream& words, CounterStream& extra, double* out,
                                     int n) const noexcept {
  alignas(32) double x[kPanel];
  alignas(32) double u[kPanel];
  alignas(32) double twoG[kPanel];
  alignas(32) long long accepted[kPanel];
  if (n <= 0) return;
  if (n > kPanel) n = kPanel;
  normalVariates(path, words, extra, x, n);
  uniforms(words, u, n);
  const int padded = (n + 3) / 4 * 4;
  for (int i = n; i < padded; ++i) {
    x[i] = 0.0;
    u[i] = 0.5;
  }
  (path == VariatePath::kPlain ? squeezePlain : squeezeAvx2)(c_, d_, x, u, padded, twoG, accepted);
  for (int i = 0; i < n; ++i) {
    if (accepted[i] != 0) continue;
    // The logarithmic test of the same try (the squeeze's arithmetic repeated exactly).
    const double v = 1.0 + c_ * x[i];
    bool kept = false;
    if (v > 0.0) {
      const double v3 = v * v * v;
      const double square = x[i] * x[i];
      kept = std::log(u[i]) < 0.5 * square + d_ * (1.0 - v3 + std::log(v3));
    }
    if (kept) {
      accepted[i] = -1;
    } else {
      twoG[i] = (*this)(extra, extra);
    }
  }
  if (boosted_) {
    // The scaling of the tries kept from the panel; a redrawn variate carries its own.
    uniforms(words, u, n);
    for (int i = 0; i < n; ++i) {
      if (accepted[i] == 0) continue;
      const double g = d_ * (((1.0 + c_ * x[i]) * (1.0 + c_ * x[i])) * (1.0 + c_ * x[i])) * std::pow(u[i], 1.0 / shape_);
      twoG[i] = 2.0 * g >= kSmallest ? 2.0 * g : kSmallest;
    }
  }
  for (int i = 0; i < n; ++i) out[i] = std::sqrt(nu_ / twoG[i]);
}

}  // namespace zuhost
