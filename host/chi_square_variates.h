// Chi-square variates for the simulation's divisors, X with nu degrees of freedom as 2 G for G of
// shape a = nu/2, by the squeeze-and-reject method of Marsaglia and Tsang (ACM Trans. Math.
// Software 26 (2000) 363-372): with d = a' - 1/3, c = 1/sqrt(9 d) and a normal x,
// v = (1 + c x)^3 is accepted when a uniform u < 1 - 0.0331 x^4 (the squeeze, no logarithm) or
// log u < x^2/2 + d (1 - v + log v). For a < 1 the draw is made with a' = a + 1 and scaled by
// u'^(1/a). Exact in law; for the shapes of the error degrees of freedom met here (a >= 0.5)
// fewer than 5 % of the tries are rejected. One normal (normal_variates.h) and one uniform per try.
//
// A panel of samples makes every sample's first try at once: the normals of one panel of words,
// the uniforms of the next, the squeeze in vector instructions. A sample whose first try the
// squeeze does not accept is finished one at a time: the logarithmic test of the same try, and
// when that rejects too, whole new draws from the second stream. Built, like the normals, without
// fused multiply-adds, so every instruction-set path gives the same bits.
#pragma once

#include "host/counter_stream.h"
#include "host/normal_variates.h"

namespace zuhost {

class ChiSquareVariates {
 public:
  // nu > 0 and finite.
  explicit ChiSquareVariates(double nu) noexcept;

  // One variate from the next words of `words` (normal candidates finished from `extra`), at least
  // the smallest normal double.
  double operator()(CounterStream& words, CounterStream& extra) const noexcept;

  // The largest panel.
  static constexpr int kPanel = 256;

  // out[i] = sqrt(nu / X_i) for n <= kPanel samples: their first tries from the next words of
  // `words` (n normals, then n uniforms, then for a < 1 the n uniforms of the scaling), rejected
  // ones finished from `extra`. The same bits on every path.
  void inverseRoots(VariatePath path, CounterStream& words, CounterStream& extra, double* out, int n) const noexcept;

 private:
  double nu_;
  double shape_;
  bool boosted_;
  double d_;
  double c_;
};

}  // namespace zuhost
