// Golub-Reinsch singular value decomposition; see svd.h.
#include "linalg/svd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"
#include "zuvarta/numeric.h"

namespace zu {

namespace {

constexpr double kEps2 = 1.053671212772351e-08;
constexpr double kOrientZero = 1.110223024625157e-14;
constexpr int kMaxIterations = 50;

inline std::size_t at(int r, int c, int n) {
  return static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c);
}

// Guarded quotient (x / a) / g: x / (g a) when |a| <= tiny but the product is still representable,
// 0 when it is not.
double guardedQuotient(double x, double a, double g) {
  if (std::fabs(a) > kSmallestNormal) return (x / a) / g;
  const double h = g * a;
  if (std::fabs(a) < 1.0 && std::fabs(h) > kSmallestNormal) return x / h;
  return 0.0;
}

// sqrt(f^2 + g^2) without overflow: |f| sqrt(1 + (g/f)^2) when |f| > |g|, |g| sqrt(1 + (f/g)^2)
// when |g| > tiny, else 0.
double hypotenuse(double f, double g) {
  const double af = std::fabs(f);
  const double ag = std::fabs(g);
  if (af > ag) {
    const double t = g / f;
    return af * std::sqrt(1.0 + t * t);
  }
  if (ag > kSmallestNormal) {
    const double t = f / g;
    return ag * std::sqrt(1.0 + t * t);
  }
  return 0.0;
}

void negateColumn(double* M, int rows, int n, int c) {
  for (int r = 0; r < rows; ++r) M[at(r, c, n)] = -M[at(r, c, n)];
}

// Moves column `from` of the rows x n matrix M to position `to` < from, shifting the columns
// to .. from-1 one place right.
void moveColumn(double* M, int rows, int n, int from, int to) {
  for (int r = 0; r < rows; ++r) {
    double* row = M + at(r, 0, n);
    std::rotate(row + to, row + from, row + from + 1);
  }
}
}  // namespace

// Householder bidiagonalisation. For i = 0..n-1: a reflection of column i (rows i..m-1) gives
// w[i] = scale g, a reflection of row i (columns i+1..n-1) gives e[i+1]; each vector is scaled by
// the sum of its magnitudes first so the sum of squares cannot overflow; a vector whose scale is
// <= tiny is left as it is. Then the right reflections are accumulated into V and, when U is
// wanted, the left ones into A, from the last to the first.
double Bidiagonalize(bool uWanted, int m, int n, double* A, double* V, double* w, double* e) {
  double g = 0.0;
  double scale = 0.0;
  double anorm = 0.0;
  for (int i = 0; i < n; ++i) {
    e[i] = scale * g;
    g = 0.0;
    scale = 0.0;
    if (i < m) {
      double* col = A + at(i, i, n);
      const int len = m - i;
      scale = AbsSum(col, n, len);
      if (scale <= kSmallestNormal) {
        scale = 0.0;
      } else {
        for (int k = 0; k < len; ++k) col[at(k, 0, n)] /= scale;
        const double s = Dot(col, n, col, n, len);
        const double f = col[0];
        g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
        const double h = f * g - s;
        col[0] = f - g;
        if (std::fabs(h) > kSmallestNormal) {
          for (int j = i + 1; j < n; ++j) {
            double* colJ = A + at(i, j, n);
            const double t = Dot(col, n, colJ, n, len);
            AxpyStrided(colJ, n, col, n, len, t / h);
          }
        }
        for (int k = 0; k < len; ++k) col[at(k, 0, n)] *= scale;
      }
    }
    w[i] = scale * g;

    g = 0.0;
    scale = 0.0;
    if (i < m && i != n - 1) {
      double* row = A + at(i, i + 1, n);
      const int len = n - i - 1;
      scale = AbsSum(row, 1, len);
      if (scale > kSmallestNormal) {
        for (int k = 0; k < len; ++k) row[k] /= scale;
        const double s = DotContiguous(row, row, len);
        const double f = row[0];
        g = f >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
        const double h = f * g - s;
        row[0] = f - g;
        if (std::fabs(h) > kSmallestNormal) {
          double* ePart = e + i + 1;
          for (int k = 0; k < len; ++k) ePart[k] = row[k] / h;
          for (int j = i + 1; j < m; ++j) {
            double* rowJ = A + at(j, i + 1, n);
            Axpy(rowJ, ePart, len, DotContiguous(rowJ, row, len));
          }
        }
        for (int k = 0; k < len; ++k) row[k] *= scale;
      } else {
        g = 0.0;
      }
    }
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
  }

  // Right transformations into V, last to first.
  const int mn = std::min(m, n);
  for (int i = n - 1; i >= 0; --i) {
    const double gi = i == n - 1 ? 0.0 : e[i + 1];
    const int len = n - i - 1;
    if (i < mn && std::fabs(gi) > kSmallestNormal) {
      const double* rowI = A + at(i, 0, n);
      for (int j = i + 1; j < n; ++j) V[at(j, i, n)] = guardedQuotient(rowI[j], rowI[i + 1], gi);
      for (int j = i + 1; j < n; ++j) {
        const double s = Dot(rowI + i + 1, 1, V + at(i + 1, j, n), n, len);
        AxpyStrided(V + at(i + 1, j, n), n, V + at(i + 1, i, n), n, len, s);
      }
    }
    for (int j = i + 1; j < n; ++j) {
      V[at(i, j, n)] = 0.0;
      V[at(j, i, n)] = 0.0;
    }
    V[at(i, i, n)] = 1.0;
  }

  // Left transformations into A, last to first.
  if (uWanted) {
    for (int i = mn - 1; i >= 0; --i) {
      const double gi = w[i];
      for (int j = i + 1; j < n; ++j) A[at(i, j, n)] = 0.0;
      double* colI = A + at(i, i, n);
      if (std::fabs(gi) > kSmallestNormal) {
        for (int j = i + 1; j < n; ++j) {
          double* colJ = A + at(i, j, n);
          const double s = Dot(colI + n, n, colJ + n, n, m - i - 1);
          AxpyStrided(colJ, n, colI, n, m - i, guardedQuotient(s, colI[0], gi));
        }
        for (int k = 0; k < m - i; ++k) colI[at(k, 0, n)] /= gi;
      } else {
        for (int k = 0; k < m - i; ++k) colI[at(k, 0, n)] = 0.0;
      }
      colI[0] += 1.0;
    }
  }
  return anorm;
}

// For k = n-1 down to 0: split test from l = k down (|e[l]| <= tol: the block l..k is free;
// |w[l-1]| <= tol: e[l] is cancelled by rotations against row l-1), then implicit QR steps with
// the Golub-Reinsch shift from the bottom 2x2 until e[k] is negligible. tol = max(m,n) eps anorm.
std::int32_t DiagonalizeBidiagonal(bool uWanted, int m, int n, double* A, double* V, double* w, double* e,
                                   double anorm) {
  const double tol = std::max(m, n) * kUnitRoundoff * anorm;
  for (int k = n - 1; k >= 0; --k) {
    int iterations = 0;
    for (;;) {
      int l = k;
      bool cancel = false;
      for (; l >= 0; --l) {
        if (std::fabs(e[l]) <= tol) break;
        // l >= 1 here: e[0] = 0.
        if (std::fabs(w[l - 1]) <= tol) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        double c = 0.0;
        double s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) <= tol) break;
          const double g = w[i];
          const double h = hypotenuse(f, g);
          if (h == 0.0) return -(k + 1);
          w[i] = h;
          c = g / h;
          s = -f / h;
          if (uWanted) Rotate(A + (l - 1), n, A + i, n, m, c, s);
        }
      }

      const double z = w[k];
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          negateColumn(V, n, n, k);
        }
        break;
      }
      if (iterations == kMaxIterations) return -(k + 1);
      ++iterations;

      // Shift from the bottom 2x2 minor.
      double x = w[l];
      double y = w[k - 1];
      double g = e[k - 1];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = std::fabs(f) > 1.0 ? std::fabs(f) * std::sqrt(1.0 + 1.0 / (f * f)) : std::sqrt(1.0 + f * f);
      f = ((x - z) * (x + z) + h * (y / (f + std::copysign(g, f)) - h)) / x;

      // Chase the bulge down the band.
      double c = 1.0;
      double s = 1.0;
      for (int i1 = l; i1 < k; ++i1) {
        const int i = i1 + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        double r = hypotenuse(f, h);
        e[i1] = r;
        if (r != 0.0) {
          c = f / r;
          s = h / r;
        } else {
          c = 1.0;
          s = 0.0;
        }
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y = y * c;
        Rotate(V + i1, n, V + i, n, n, c, s);
        r = hypotenuse(f, h);
        w[i1] = r;
        if (r != 0.0) {  // otherwise the rotation is arbitrary: keep c, s
          c = f / r;
          s = h / r;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        if (uWanted) Rotate(A + i1, n, A + i, n, m, c, s);
      }
      e[l] = 0.0;
      e[k] = f;
      w[k] = x;
    }
  }
  return greaterQuiet(MaxAbs(e, n), std::sqrt(tol)) ? 1 : 0;
}

// Orientation of each pair of columns, then a stable selection sort: for l = 0..n-2 the first of
// the largest w[g], g > l, strictly greater than w[l] is moved to position l (the columns between
// shift one place), so equal singular values keep their order.
void OrderSingularTriples(bool uWanted, int m, int n, double* A, double* V, double* w) {
  const double zeroBelow = n * kOrientZero;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    auto clean = [&](double* M, int rows) {
      for (int r = 0; r < rows; ++r) {
        double& v = M[at(r, i, n)];
        if (std::fabs(v) <= zeroBelow) {
          v = 0.0;
        } else {
          s += v;
        }
      }
    };
    if (uWanted) clean(A, m);
    clean(V, n);
    if (std::fabs(s) < kEps2) {
      double champion = 0.0;
      auto scan = [&](const double* M, int rows) {
        for (int r = 0; r < rows; ++r) {
          const double v = M[at(r, i, n)];
          if (std::fabs(v) - std::fabs(champion) > kEps2) champion = v;
        }
      };
      if (uWanted) scan(A, m);
      scan(V, n);
      s = champion;
    }
    if (s < 0.0) {
      if (uWanted) negateColumn(A, m, n, i);
      negateColumn(V, n, n, i);
    }
  }

  for (int l = 0; l + 1 < n; ++l) {
    int g = -1;
    double best = w[l];
    for (int j = l + 1; j < n; ++j) {
      if (greaterQuiet(w[j], best)) {
        best = w[j];
        g = j;
      }
    }
    if (g < 0) continue;
    std::rotate(w + l, w + g, w + g + 1);
    if (uWanted) moveColumn(A, m, n, g, l);
    moveColumn(V, n, n, g, l);
  }
}

std::int32_t SingularValueDecomposition(int m, int n, double* A, double* V, double* w, double* e) {
  if (m < 0 || n < 1 || A == nullptr || V == nullptr || w == nullptr || e == nullptr) return 0;
  const double anorm = Bidiagonalize(true, m, n, A, V, w, e);
  const std::int32_t status = DiagonalizeBidiagonal(true, m, n, A, V, w, e, anorm);
  if (status != 0) return status;
  OrderSingularTriples(true, m, n, A, V, w);
  return 0;
}

}  // namespace zu
