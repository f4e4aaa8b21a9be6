// Eigenvalues of a symmetric tridiagonal matrix by the implicit QL algorithm with submatrix tags
// (IMTQLV of EISPACK; Martin and Wilkinson, "The implicit QL algorithm", Numer. Math. 12 (1968)
// 377-383, Handbook II/4), ordered descending.
#include <cmath>

#include "linalg/sym_eigen.h"
#include "zuvarta/numeric.h"

namespace zu {

namespace {

constexpr double kEps2 = 1.053671212772351e-08;

// Inserts p at position l of w[0..l] (w[0..l-1] descending), moving smaller entries down;
// an equal entry keeps its earlier place.
void insertDescending(double* w, std::int32_t* tags, int l, double p, std::int32_t tag) {
  int i = l;
  while (i > 0 && w[i - 1] < p) {
    w[i] = w[i - 1];
    tags[i] = tags[i - 1];
    --i;
  }
  w[i] = p;
  tags[i] = tag;
}
}  // namespace

// For each l, the first negligible coupling m >= l is sought: (|w_m| + |w_{m+1}|) eps >= |e_m|,
// |e_m| <= root-tiny, an underflowed (zero) e2 of row m+1, or the end. When m passes the end of
// the previous block a new block starts (tag + 1) and e2[m+1] is set to 0 for the inverse
// iteration. m = l: w_l has converged and is inserted in descending order. Otherwise one implicit
// QL sweep on rows l..m with the Wilkinson-type shift from the leading 2x2 and rotations formed
// without overflow. A sweep that changes neither the accumulated shift nor e_l (both by at most
// tiny) accepts w_l when |e_l| <= root-tiny or (|w_l| <= eps and |e_l| <= eps2 |w_l|), else fails.
std::int32_t TriEigenQL(int n, const double* d, const double* e, double* e2, double* w, std::int32_t* tags,
                        double* scratch, int maxIterations) {
  if (n <= 0) return 0;
  double* c1 = scratch;  // c1[i] couples rows i and i+1
  for (int i = 0; i < n; ++i) {
    w[i] = d[i];
    c1[i] = i + 1 < n ? e[i + 1] : 0.0;
  }
  e2[0] = 2.0;  // descending order flag

  int blockEnd = -1;
  std::int32_t tag = 0;
  for (int l = 0; l < n; ++l) {
    int iterations = 0;
    for (;;) {
      int m = l;
      for (; m < n - 1; ++m) {
        const double em = std::fabs(c1[m]);
        if ((std::fabs(w[m]) + std::fabs(w[m + 1])) * kUnitRoundoff >= em || em <= kSqrtSmallestNormal) break;
        if (e2[m + 1] == 0.0) break;
      }
      if (m > blockEnd) {
        ++tag;
        blockEnd = m;
        if (m < n - 1) e2[m + 1] = 0.0;
      }
      if (m == l) break;
      if (iterations == maxIterations) return -(l + 1);
      ++iterations;

      // Shift.
      double p = w[l];
      double g = (w[l + 1] - p) / (2.0 * c1[l]);
      double r = std::fabs(g) > 1.0 ? std::fabs(g) * std::sqrt(1.0 / (g * g) + 1.0) : std::sqrt(g * g + 1.0);
      g = w[m] - p + c1[l] / (g + std::copysign(r, g));
      double s = 1.0;
      double c = 1.0;
      p = 0.0;
      const double coupling = c1[l];
      bool underflow = false;
      for (int i = m - 1; i >= l; --i) {
        const double f = s * c1[i];
        const double b = c * c1[i];
        if (std::fabs(f) >= std::fabs(g)) {
          const double cr = std::fabs(f) <= kSmallestNormal ? 0.0 : g / f;
          const double root = std::sqrt(cr * cr + 1.0);
          c1[i + 1] = f * root;
          s = 1.0 / root;
          c = cr * s;
        } else {
          const double sr = f / g;
          const double root = std::sqrt(sr * sr + 1.0);
          c1[i + 1] = g * root;
          c = 1.0 / root;
          s = sr * c;
        }
        if (c1[i + 1] == 0.0) {
          // Both f and g vanished: the matrix splits at i; undo the pending shift and search again.
          w[i + 1] -= p;
          c1[m] = 0.0;
          underflow = true;
          break;
        }
        g = w[i + 1] - p;
        r = (w[i] - g) * s + 2.0 * c * b;
        p = s * r;
        w[i + 1] = g + p;
        g = c * r - b;
      }
      if (underflow) continue;
      w[l] -= p;
      c1[l] = g;
      c1[m] = 0.0;

      if (std::fabs(p) <= kSmallestNormal && std::fabs(g - coupling) <= kSmallestNormal) {
        // The sweep changed nothing: accept only a coupling that is negligible in absolute terms.
        const double el = std::fabs(c1[l]);
        const double wl = std::fabs(w[l]);
        if (el <= kSqrtSmallestNormal || (wl <= kUnitRoundoff && el <= kEps2 * wl)) break;
        return -(l + 1);
      }
    }
    insertDescending(w, tags, l, w[l], tag);
  }
  return 0;
}

}  // namespace zu
