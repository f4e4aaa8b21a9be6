// Eigenvectors of a symmetric tridiagonal matrix by inverse iteration (TINVIT of EISPACK; Peters
// and Wilkinson, "The calculation of specified eigenvectors by inverse iteration", Handbook for
// Automatic Computation II/18, 1971).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/sym_eigen.h"

namespace zu {

namespace {
constexpr double kEps = 1.110223024625157e-16;
constexpr double kRootTiny = 1.491668147e-154;
constexpr double kNormalizeLimit = 1.3407807929943e+154;  // sqrt of the largest double
}  // namespace

// Per block p..q (blocks end where e2 is 0) and per wanted eigenvalue x of that block, in the
// order of w: norm = |d_p| + sum_{i=p+1..q} (|d_i| + |e_i|), eps2 = 1e-3 norm (grouping distance),
// eps3 = eps norm (replaces a zero pivot; separates coincident values), eps4 = (q-p+1) eps3, start
// entries eps4 / sqrt(q-p+1). T - xI is factored by Gaussian elimination with row interchanges;
// each solve is orthogonalised against the earlier vectors of its group and accepted by its growth
// g = sum |x_i|: g >= 1 always; from the 3rd solve g >= 0.01 (warning -10); from the 10th g >= 1e-4
// (-20) or any g > 0 (-30). Otherwise the iterate is rescaled to eps4 / g and solved again.
std::int32_t TriEigenVectors(int n, const double* d, const double* e, const double* e2, int m, const double* w,
                             const std::int32_t* tags, double* Z, double* scratch) {
  if (n <= 0 || m <= 0) return 0;
  const std::size_t un = static_cast<std::size_t>(n);
  std::fill(Z, Z + un * static_cast<std::size_t>(m), 0.0);
  double* rv1 = scratch;           // diagonal of U
  double* rv2 = scratch + n;       // first superdiagonal of U
  double* rv3 = scratch + 2 * n;   // second superdiagonal of U
  double* rv4 = scratch + 3 * n;   // multipliers of L
  double* x = scratch + 4 * n;     // the iterate
  const double order = 1.0 - e2[0];  // -1: eigenvalues given in descending order

  std::int32_t warning = 0;
  std::int32_t tag = 0;
  for (int p = 0; p < n;) {
    int q = p;
    while (q + 1 < n && e2[q + 1] != 0.0) ++q;
    ++tag;
    const int blockOrder = q - p + 1;

    bool first = true;
    double x0 = 0.0;
    double eps2 = 0.0;
    double eps3 = 0.0;
    double eps4 = 0.0;
    double uk = 0.0;
    int cycle = p;  // row receiving eps4 when an iterate vanishes
    int group = 0;
    for (int r = 0; r < m; ++r) {
      if (tags[r] != tag) continue;
      double* zr = Z + static_cast<std::size_t>(r) * un;
      double x1 = w[r];
      if (p == q) {
        zr[p] = 1.0;
        x0 = x1;
        continue;
      }
      if (first) {
        double norm = std::fabs(d[p]);
        for (int i = p + 1; i <= q; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
        eps2 = 1e-3 * norm;
        eps3 = kEps * norm;
        eps4 = blockOrder * eps3;
        uk = eps4 / std::sqrt(static_cast<double>(blockOrder));
        first = false;
        group = 0;
      } else if (std::fabs(x1 - x0) >= eps2) {
        group = 0;
      } else {
        ++group;
        if (order * (x1 - x0) <= 0.0) x1 = x0 + order * eps3;
      }

      // Elimination with interchanges; the iterate starts as the vector of uk.
      double u = 0.0;
      double v = 0.0;
      for (int i = p; i <= q; ++i) {
        x[i] = uk;
        if (i == p) {
          u = d[p] - x1;
        } else if (std::fabs(e[i]) >= std::fabs(u)) {
          // Rows i-1 and i interchanged; recognised later by rv1[i-1] == e[i].
          const double mult = u / e[i];
          rv4[i] = mult;
          rv1[i - 1] = e[i];
          rv2[i - 1] = d[i] - x1;
          rv3[i - 1] = i != q ? e[i + 1] : 0.0;
          u = v - mult * rv2[i - 1];
          v = -mult * rv3[i - 1];
          continue;
        } else {
          const double mult = e[i] / u;
          rv4[i] = mult;
          rv1[i - 1] = u;
          rv2[i - 1] = v;
          rv3[i - 1] = 0.0;
          u = d[i] - x1 - mult * v;
        }
        if (i != q) v = e[i + 1];
      }
      if (u == 0.0) u = eps3;
      rv1[q] = u;
      rv2[q] = 0.0;
      rv3[q] = 0.0;

      const int solveLimit = 10 + blockOrder;  // only vanishing iterates go past the 10th solve
      bool accepted = false;
      double g = 0.0;
      for (int solves = 1;; ++solves) {
        // Back substitution with U.
        double uu = 0.0;
        double vv = 0.0;
        for (int i = q; i >= p; --i) {
          x[i] = (x[i] - uu * rv2[i] - vv * rv3[i]) / rv1[i];
          vv = uu;
          uu = x[i];
        }
        // Orthogonalise against the earlier members of the group.
        int j = r;
        for (int k = 0; k < group; ++k) {
          do {
            --j;
          } while (tags[j] != tag);
          const double* zj = Z + static_cast<std::size_t>(j) * un;
          double dot = 0.0;
          for (int i = p; i <= q; ++i) dot += x[i] * zj[i];
          for (int i = p; i <= q; ++i) x[i] -= dot * zj[i];
        }
        g = 0.0;
        for (int i = p; i <= q; ++i) g += std::fabs(x[i]);

        std::int32_t level = 1;  // 1: not accepted
        if (g >= 1.0) {
          level = 0;
        } else if (solves >= 3 && g >= 0.01) {
          level = eigstatus::kVectorWeak;
        } else if (solves >= 10 && g >= 1e-4) {
          level = eigstatus::kVectorWeaker;
        } else if (solves >= 10 && g > 0.0) {
          level = eigstatus::kVectorPoor;
        }
        if (level <= 0) {
          warning = std::min(warning, level);
          accepted = true;
          break;
        }
        if (solves >= solveLimit) break;

        if (g == 0.0) {
          x[cycle] = eps4;
          if (++cycle > q) cycle = p;
        } else {
          const double factor = eps4 / g;
          for (int i = p; i <= q; ++i) x[i] *= factor;
        }
        // Forward elimination with L, repeating the interchanges.
        for (int i = p + 1; i <= q; ++i) {
          double t = x[i];
          if (rv1[i - 1] == e[i]) {
            t = x[i - 1];
            x[i - 1] = x[i];
          }
          x[i] = t - rv4[i] * x[i - 1];
        }
      }

      if (accepted) {
        // Unit Euclidean length; a very large (or very small) iterate is first divided by its
        // largest component so the sum of squares neither overflows nor underflows.
        double big = 0.0;
        for (int i = p; i <= q; ++i) big = std::max(big, std::fabs(x[i]));
        if (big > kNormalizeLimit / std::sqrt(static_cast<double>(blockOrder)) || big < kRootTiny) {
          for (int i = p; i <= q; ++i) x[i] /= big;
        }
        double ss = 0.0;
        for (int i = p; i <= q; ++i) ss += x[i] * x[i];
        const double inv = 1.0 / std::sqrt(ss);
        for (int i = p; i <= q; ++i) zr[i] = x[i] * inv;
      } else {
        // Every iterate vanished against its group: no vector (the column stays 0).
        warning = std::min(warning, eigstatus::kVectorPoor);
      }
      x0 = x1;
    }
    p = q + 1;
  }
  return warning;
}

}  // namespace zu
