// Eigenvalues of a symmetric tridiagonal matrix by bisection on Sturm sequences (TRIDIB of
// EISPACK; Barth, Martin and Wilkinson, "Calculation of the eigenvalues of a symmetric
// tridiagonal matrix by the method of bisection", Numer. Math. 9 (1967) 386-393, Handbook II/5).
// Used when the QL algorithm fails.
#include <algorithm>
#include <cmath>

#include "linalg/sym_eigen.h"
#include "zuvarta/numeric.h"

namespace zu {

namespace {

constexpr double kEps3 = 2.220446049250314e-16;
// Bisection steps per eigenvalue before giving up; the exponent range of a double needs < 2100.
constexpr int kMaxBisections = 2200;

// Number of eigenvalues below x of the block p..q: the negative terms of
// u_p = d_p - x, u_i = d_i - x - e2_i / u_{i-1} (|e_i| / eps in place of the quotient when
// u_{i-1} = 0). A quotient that would overflow is replaced by +-1e300, which counts alike.
int sturmCount(const double* d, const double* e, const double* e2, int p, int q, double x) {
  int count = 0;
  double u = 1.0;
  for (int i = p; i <= q; ++i) {
    double v = 0.0;
    if (i > p && e2[i] != 0.0) {
      if (u == 0.0) {
        v = std::fabs(e[i]) / kUnitRoundoff;
      } else if (e2[i] * 1e-300 > std::fabs(u)) {
        v = std::copysign(1e300, u);
      } else {
        v = e2[i] / u;
      }
    }
    u = d[i] - x - v;
    if (u < 0.0) ++count;
  }
  return count;
}
}  // namespace

// Couplings with (|d_{i-1}| + |d_i|) eps >= |e_i| are zeroed in e2, splitting the matrix into
// blocks. In each block the Gerschgorin interval, widened by (order) eps max(|lo|, |hi|) on each
// side, brackets every eigenvalue; each Sturm count narrows the brackets of all eigenvalues of the
// block at once (those below the count get the trial point as upper bound, the others as lower).
// A bracket is closed when hi - lo <= eps3 (|lo| + |hi|) + eps max(|lo|, |hi|) of the block; the
// eigenvalue is its midpoint, exactly 0 when the bracket straddles 0. The eigenvalues are merged
// ascending with their tags, then reversed to descending order, and e2[0] = 2.
int TriEigenBisect(int n, const double* d, const double* e, double* e2, double* w, std::int32_t* tags,
                   double* scratch) {
  if (n <= 0) return 0;
  for (int i = 1; i < n; ++i) {
    if ((std::fabs(d[i - 1]) + std::fabs(d[i])) * kUnitRoundoff >= std::fabs(e[i])) e2[i] = 0.0;
  }
  e2[0] = 0.0;

  double* lower = scratch;
  double* upper = scratch + n;
  int found = 0;
  std::int32_t tag = 0;
  for (int p = 0; p < n;) {
    int q = p;
    while (q + 1 < n && e2[q + 1] != 0.0) ++q;
    ++tag;
    const int order = q - p + 1;

    double lo = d[p];
    double hi = d[p];
    for (int i = p; i <= q; ++i) {
      double radius = 0.0;
      if (i > p) radius += std::fabs(e[i]);
      if (i < q) radius += std::fabs(e[i + 1]);
      lo = std::min(lo, d[i] - radius);
      hi = std::max(hi, d[i] + radius);
    }
    const double widen = order * kUnitRoundoff * std::max(std::fabs(lo), std::fabs(hi));
    lo -= widen;
    hi += widen;
    const double tol = kUnitRoundoff * std::max(std::fabs(lo), std::fabs(hi));

    for (int j = 0; j < order; ++j) {
      lower[j] = lo;
      upper[j] = hi;
    }
    for (int j = order - 1; j >= 0; --j) {
      bool closed = true;
      int steps = 0;
      while (upper[j] - lower[j] > kEps3 * (std::fabs(lower[j]) + std::fabs(upper[j])) + tol) {
        const double x = lower[j] + 0.5 * (upper[j] - lower[j]);
        if (x == lower[j] || x == upper[j]) break;  // adjacent doubles
        if (++steps > kMaxBisections) {
          closed = false;
          break;
        }
        const int count = sturmCount(d, e, e2, p, q, x);
        for (int k = 0; k < order; ++k) {
          if (k < count) {
            upper[k] = std::min(upper[k], x);
          } else {
            lower[k] = std::max(lower[k], x);
          }
        }
      }
      // A bracket turned inside out means inconsistent counts: the eigenvalue is not found.
      if (!closed || upper[j] < lower[j]) continue;
      const double value = (lower[j] < 0.0 && 0.0 < upper[j]) ? 0.0 : lower[j] + 0.5 * (upper[j] - lower[j]);
      // Merge ascending; an equal value goes after the ones already there.
      int pos = found;
      while (pos > 0 && w[pos - 1] > value) {
        w[pos] = w[pos - 1];
        tags[pos] = tags[pos - 1];
        --pos;
      }
      w[pos] = value;
      tags[pos] = tag;
      ++found;
    }
    p = q + 1;
  }
  std::reverse(w, w + found);
  std::reverse(tags, tags + found);
  e2[0] = 2.0;
  return found;
}

}  // namespace zu
