// Eigenvectors of a symmetric tridiagonal matrix by inverse iteration (TINVIT of EISPACK; Peters
// and Wilkinson, "The calculation of specified eigenvectors by inverse iteration", Handbook for
// Automatic Computation II/18, 1971).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/sym_eigen.h"
#include "zuvarta/numeric.h"

namespace zu {

namespace {

constexpr double kNormalizeLimit = 1.3407807929943e+154;  // sqrt of the largest double

// Scales of one unreduced block p..q, from its norm |d_p| + sum_{i=p+1..q} (|d_i| + |e_i|).
struct BlockScales {
  double grouping;  // eps2 = 1e-3 norm: eigenvalues closer than this share a group
  double pivot;     // eps3 = eps norm: replaces a zero pivot, separates coincident values
  double growth;    // eps4 = (q-p+1) eps3: the scale an iterate is reset to
  double start;     // eps4 / sqrt(q-p+1): every entry of the first iterate
};

BlockScales blockScales(const double* d, const double* e, int p, int q) {
  double norm = std::fabs(d[p]);
  for (int i = p + 1; i <= q; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
  const int blockOrder = q - p + 1;
  BlockScales s;
  s.grouping = 1e-3 * norm;
  s.pivot = kUnitRoundoff * norm;
  s.growth = blockOrder * s.pivot;
  s.start = s.growth / std::sqrt(static_cast<double>(blockOrder));
  return s;
}

// The LU factors of T - xI on rows p..q by Gaussian elimination with row interchanges: U's
// diagonal and two superdiagonals in rv1..rv3, L's multipliers in rv4. An interchange of rows i-1
// and i is recognised later by rv1[i-1] == e[i]. A zero last pivot becomes the pivot scale.
struct Factors {
  double* rv1;
  double* rv2;
  double* rv3;
  double* rv4;
};

void factorShifted(const double* d, const double* e, int p, int q, double shift, double zeroPivot, const Factors& f) {
  double u = 0.0;
  double v = 0.0;
  for (int i = p; i <= q; ++i) {
    if (i == p) {
      u = d[p] - shift;
    } else if (std::fabs(e[i]) >= std::fabs(u)) {
      const double mult = u / e[i];
      f.rv4[i] = mult;
      f.rv1[i - 1] = e[i];
      f.rv2[i - 1] = d[i] - shift;
      f.rv3[i - 1] = i != q ? e[i + 1] : 0.0;
      u = v - mult * f.rv2[i - 1];
      v = -mult * f.rv3[i - 1];
      continue;
    } else {
      const double mult = e[i] / u;
      f.rv4[i] = mult;
      f.rv1[i - 1] = u;
      f.rv2[i - 1] = v;
      f.rv3[i - 1] = 0.0;
      u = d[i] - shift - mult * v;
    }
    if (i != q) v = e[i + 1];
  }
  f.rv1[q] = u == 0.0 ? zeroPivot : u;
  f.rv2[q] = 0.0;
  f.rv3[q] = 0.0;
}

void backSubstitute(const Factors& f, int p, int q, double* x) {
  double uu = 0.0;
  double vv = 0.0;
  for (int i = q; i >= p; --i) {
    x[i] = (x[i] - uu * f.rv2[i] - vv * f.rv3[i]) / f.rv1[i];
    vv = uu;
    uu = x[i];
  }
}

void forwardEliminate(const Factors& f, const double* e, int p, int q, double* x) {
  for (int i = p + 1; i <= q; ++i) {
    double t = x[i];
    if (f.rv1[i - 1] == e[i]) {
      t = x[i - 1];
      x[i - 1] = x[i];
    }
    x[i] = t - f.rv4[i] * x[i - 1];
  }
}

// Removes from x (rows p..q) its components along the `group` vectors of the same block that
// precede vector r.
void orthogonalise(const double* Z, std::size_t n, const std::int32_t* tags, std::int32_t tag, int r, int group, int p,
                   int q, double* x) {
  int j = r;
  for (int k = 0; k < group; ++k) {
    do {
      --j;
    } while (tags[j] != tag);
    const double* zj = Z + static_cast<std::size_t>(j) * n;
    double dot = 0.0;
    for (int i = p; i <= q; ++i) dot += x[i] * zj[i];
    for (int i = p; i <= q; ++i) x[i] -= dot * zj[i];
  }
}

// Acceptance of a solve by its growth g = sum |x_i|: 0 accepted, a negative warning accepted with
// that warning, 1 not accepted.
std::int32_t acceptance(double g, int solves) {
  if (g >= 1.0) return 0;
  if (solves >= 3 && g >= 0.01) return eigstatus::kVectorWeak;
  if (solves >= 10 && g >= 1e-4) return eigstatus::kVectorWeaker;
  if (solves >= 10 && g > 0.0) return eigstatus::kVectorPoor;
  return 1;
}

// Unit Euclidean length; a very large (or very small) iterate is first divided by its largest
// component so the sum of squares neither overflows nor underflows.
void normalise(const double* x, int p, int q, double* z) {
  const int blockOrder = q - p + 1;
  double big = 0.0;
  for (int i = p; i <= q; ++i) big = std::max(big, std::fabs(x[i]));
  const bool rescale = big > kNormalizeLimit / std::sqrt(static_cast<double>(blockOrder)) || big < kSqrtSmallestNormal;
  double ss = 0.0;
  for (int i = p; i <= q; ++i) {
    const double xi = rescale ? x[i] / big : x[i];
    ss += xi * xi;
  }
  const double inv = 1.0 / std::sqrt(ss);
  for (int i = p; i <= q; ++i) z[i] = (rescale ? x[i] / big : x[i]) * inv;
}

}  // namespace

// Per block p..q (blocks end where e2 is 0) and per wanted eigenvalue x of that block, in the
// order of w: T - xI is factored with row interchanges; each solve is orthogonalised against the
// earlier vectors of its group and accepted by its growth (see acceptance: g >= 1 always; from the
// 3rd solve g >= 0.01, warning -10; from the 10th g >= 1e-4, -20, or any g > 0, -30). Otherwise
// the iterate is rescaled to the growth scale and solved again.
std::int32_t TriEigenVectors(int n, const double* d, const double* e, const double* e2, int m, const double* w,
                             const std::int32_t* tags, double* Z, double* scratch) {
  if (n <= 0 || m <= 0) return 0;
  const std::size_t un = static_cast<std::size_t>(n);
  std::fill(Z, Z + un * static_cast<std::size_t>(m), 0.0);
  const Factors factors{scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
  double* x = scratch + 4 * n;       // the iterate
  const double order = 1.0 - e2[0];  // -1: eigenvalues given in descending order

  std::int32_t warning = 0;
  std::int32_t tag = 0;
  for (int p = 0; p < n;) {
    int q = p;
    while (q + 1 < n && e2[q + 1] != 0.0) ++q;
    ++tag;
    const int blockOrder = q - p + 1;
    const BlockScales scales = blockOrder > 1 ? blockScales(d, e, p, q) : BlockScales{};

    bool first = true;
    double x0 = 0.0;
    int cycle = p;  // row receiving the growth scale when an iterate vanishes
    int group = 0;
    for (int r = 0; r < m; ++r) {
      if (tags[r] != tag) continue;
      double* zr = Z + static_cast<std::size_t>(r) * un;
      double x1 = w[r];
      if (blockOrder == 1) {
        zr[p] = 1.0;
        x0 = x1;
        continue;
      }
      // Close eigenvalues form a group; coincident ones are separated by the pivot scale.
      if (first || std::fabs(x1 - x0) >= scales.grouping) {
        group = 0;
      } else {
        ++group;
        if (order * (x1 - x0) <= 0.0) x1 = x0 + order * scales.pivot;
      }
      first = false;

      for (int i = p; i <= q; ++i) x[i] = scales.start;
      factorShifted(d, e, p, q, x1, scales.pivot, factors);

      const int solveLimit = 10 + blockOrder;  // only vanishing iterates go past the 10th solve
      bool accepted = false;
      for (int solves = 1;; ++solves) {
        backSubstitute(factors, p, q, x);
        orthogonalise(Z, un, tags, tag, r, group, p, q, x);
        double g = 0.0;
        for (int i = p; i <= q; ++i) g += std::fabs(x[i]);
        const std::int32_t level = acceptance(g, solves);
        if (level <= 0) {
          warning = std::min(warning, level);
          accepted = true;
          break;
        }
        if (solves >= solveLimit) break;
        if (g == 0.0) {
          x[cycle] = scales.growth;
          if (++cycle > q) cycle = p;
        } else {
          const double factor = scales.growth / g;
          for (int i = p; i <= q; ++i) x[i] *= factor;
        }
        forwardEliminate(factors, e, p, q, x);
      }

      if (accepted) {
        normalise(x, p, q, zr);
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
