// Panel erfc (see normal_panel.h). The constants are erfc's and moduleExp's own
// (dist/cody_coefficients.h); tests/dist/normal_panel_test.cpp checks every lane against the
// scalar functions.
#include "dist/normal_panel.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "dist/cody_coefficients.h"

namespace zu {
namespace {

using cody::kC;
using cody::kD;
using cody::kErfcMiddle;
using cody::kExpP0;
using cody::kExpP1;
using cody::kExpP2;
using cody::kExpQ0;
using cody::kExpQ1;
using cody::kExpQ2;
using cody::kInvSqrtPi;
using cody::kLog2e;
using cody::kMinusLn2;
using cody::kP;
using cody::kQ;

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

// erfc(t) for covered t, lane by lane as erfcLarge computes it: both rational forms are formed
// and the region's one selected; exp(-t^2) as moduleExp forms it for an argument in
// [-676, -0.22] (no range branch taken there): n = trunc(t^2 log2 e + 1/2), g = -t^2 + (-n) ln 2
// with ln 2 one double, e^g = 1/2 + P/(Q - P) scaled by 2^(1 - n) from its exponent bits.
// (Arguments and results through memory: a 32-byte vector in a signature compiled without AVX
// would change the calling convention.)
template <class V, int N>
[[gnu::always_inline]] inline void erfcLargeLanes(const double* in, double* result) {
  V t;
  std::memcpy(&t, in, sizeof t);
  const V t2 = t * t;
  V num = kC[8] * t;
  V den = t;
  for (int i = 0; i < 7; ++i) {
    num = (num + kC[i]) * t;
    den = (den + kD[i]) * t;
  }
  const V middle = (num + kC[7]) / (den + kD[7]);
  const V z = 1.0 / t2;
  V pn = kP[5] * z;
  V qd = z;
  for (int i = 0; i < 4; ++i) {
    pn = (pn + kP[i]) * z;
    qd = (qd + kQ[i]) * z;
  }
  V large = z * (pn + kP[4]) / (qd + kQ[4]);
  large = (kInvSqrtPi - large) / t;
  const V r = t <= kErfcMiddle ? middle : large;

  const V x = -t2;
  double xs[N], ys[N], scale[N];
  std::memcpy(xs, &t2, sizeof xs);
  for (int i = 0; i < N; ++i) ys[i] = xs[i] * kLog2e + 0.5;
  V n;
  for (int i = 0; i < N; ++i) {
    const std::int32_t m = -static_cast<std::int32_t>(ys[i]);
    n[i] = static_cast<double>(m);
    scale[i] = std::bit_cast<double>(static_cast<std::uint64_t>(m + 1 + 1023) << 52);
  }
  const V g = x + n * kMinusLn2;
  const V zz = g * g;
  const V p = ((kExpP2 * zz + kExpP1) * zz + kExpP0) * g;
  const V q = (kExpQ2 * zz + kExpQ1) * zz + kExpQ0;
  V s;
  std::memcpy(&s, scale, sizeof s);
  const V e = (0.5 + p / (q - p)) * s;
  const V out = e * r;
  std::memcpy(result, &out, sizeof out);
}

template <class V, int N>
[[gnu::always_inline]] inline void panelLoop(const double* t, int n, double* out) {
  int i = 0;
  for (; i + N <= n; i += N) erfcLargeLanes<V, N>(t + i, out + i);
  if (i < n) {  // the tail, padded with a covered argument
    double v[N], r[N];
    for (int j = 0; j < N; ++j) v[j] = i + j < n ? t[i + j] : 1.0;
    erfcLargeLanes<V, N>(v, r);
    for (int j = 0; i + j < n; ++j) out[i + j] = r[j];
  }
}

__attribute__((target("avx2"))) void panelAvx2(const double* t, int n, double* out) {
  panelLoop<V4, 4>(t, n, out);
}

void panelPortable(const double* t, int n, double* out) { panelLoop<V2, 2>(t, n, out); }

bool haveAvx2() noexcept {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
}

}  // namespace

void erfcLargePanel(const double* t, int n, double* out) noexcept {
  if (haveAvx2()) panelAvx2(t, n, out); else panelPortable(t, n, out);
}

void erfcLargePanelPortable(const double* t, int n, double* out) noexcept { panelPortable(t, n, out); }

bool erfcPanelUsesAvx2() noexcept { return haveAvx2(); }

}  // namespace zu
