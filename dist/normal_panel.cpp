// Panel erfc (see normal_panel.h), on the lane forms of dist/normal_lanes.h;
// tests/dist/normal_panel_test.cpp checks every lane against the scalar functions.
#include "dist/normal_panel.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "dist/cody_coefficients.h"
#include "dist/normal_lanes.h"

namespace zu {
namespace {

using lanes::I32x2;
using lanes::I32x4;
using lanes::I64x2;
using lanes::I64x4;
using lanes::V2;
using lanes::V4;

template <int N>
struct LaneTypes;
template <>
struct LaneTypes<2> {
  using V = V2;
  using I32 = I32x2;
  using I64 = I64x2;
};
template <>
struct LaneTypes<4> {
  using V = V4;
  using I32 = I32x4;
  using I64 = I64x4;
};

// erfc(t) for covered t, lane by lane as erfcLarge computes it: both rational forms are formed
// and the region's one selected, times exp(-t^2) (dist/normal_lanes.h). (Arguments and results
// through memory: a 32-byte vector in a signature compiled without AVX would change the calling
// convention.)
template <class V, int N>
[[gnu::always_inline]] inline void erfcLargeLanes(const double* in, double* result) {
  using L = LaneTypes<N>;
  V t;
  std::memcpy(&t, in, sizeof t);
  const V t2 = t * t;
  // t > 4 rather than t <= 4: GCC keeps < and > in vector code; covered t is never NaN.
  const V r = t > cody::kErfcMiddle ? lanes::erfcLargeFactor(t, t2) : lanes::erfcMiddleFactor(t);
  const V out = lanes::expOfNegative<V, typename L::I32, typename L::I64>(t2) * r;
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
