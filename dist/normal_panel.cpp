// Panel erfc (see normal_panel.h). The constants are those of erfc (normal.cpp: Cody, Math. Comp.
// 23 (1969) 631-637, regions 2 and 3) and of moduleExp (elementary.cpp: Cody & Waite, 1980,
// ch. 6); tests/dist/normal_panel_test.cpp checks every lane against the scalar functions.
#include "dist/normal_panel.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zu {
namespace {

constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                          1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                          3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                          6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr double kErfcMiddle = 4.0;

constexpr double kMinusLn2 = std::bit_cast<double>(0xBFE62E42FEFA39EFULL);
constexpr double kLog2e = 1.4426950408889634;
constexpr double kExpP0 = 0.25;
constexpr double kExpP1 = 0.006943600015117929;
constexpr double kExpP2 = 1.6520330026827912e-05;
constexpr double kExpQ0 = 0.5;
constexpr double kExpQ1 = 0.05555386669690012;
constexpr double kExpQ2 = 0.0004958628849054413;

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
