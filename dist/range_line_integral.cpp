// The studentized range's equal-scale line integral a halving level at a time (see the header).
//
// trapezoidIntegrate asks for the integrand a node (or a panel of 16) at a time and applies its
// checks to every term; over a finite-df probability that is about 16,000 nodes (121 inner
// integrals at df 90), and the bookkeeping around each node cost more than the node's own
// arithmetic. Here the nodes of a level are known before any is evaluated (the first pass walks
// the integer nodes 1 +- m, halving level l adds 1 +- (2j + 1) 2^-l, j = 0 .. m_l), and so:
// - their c-independent values come from the shipped table in walking order (one array per level
//   and side), not by a lookup per node;
// - along one side of a level x is monotone, so the nodes below the floor 1e-10 (x + c <= a* or
//   x >= -a*, the floor edge a* of rangeFloorEdge) are a prefix and a suffix, whose ends are
//   found from an estimate and checked by the exact test: they take phi(x) 1e-10 from the table,
//   and the others (the body) are evaluated a vector at a time, 8 lanes with AVX-512, 4 with AVX2,
//   2 otherwise: erfc of the upper end by Cody's three regions (dist/normal_lanes.h: only the
//   regions some lane needs are formed, with harmless arguments in the other lanes; 0 where
//   exp(-t^2) leaves the normal range, as erfc has it), D by the scalar integrand's case,
//   D^(k-1) by repeated squaring;
// - the terms are then summed in the integrator's order (right side j = 0 .., then left), and
//   the first pass's stopping rule and each level's test are the integrator's, operation for
//   operation;
// - integrals are evaluated eight at a time (the chi mixture's nodes of one halving): the centre,
//   the walk's first 20 nodes a side and the first two halvings of all eight in one vector
//   evaluation, each later halving for all that still need it in one more, so that the vector
//   code has many independent nodes in flight.
// Every lane computes exactly what the scalar integrand does (no fused multiply-adds: the file is
// compiled with -ffp-contract=off), so the integral is bit for bit trapezoidIntegrate's
// (tests/maxdist/range_line_integral_test.cpp compares them over k, c, batches and every path).
// It declines (and the caller takes the node-by-node integrator) where it would need what that
// integrator handles and it does not: c < 1e-3 (the integrand's Taylor branch), c > 200 (walks of
// hundreds of nodes), walks over 256 nodes or levels over 512 nodes a side, a term that is not an
// ordinary number, no convergence in 12 halvings.
#include "dist/range_line_integral.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dist/cody_coefficients.h"
#include "dist/elementary.h"
#include "dist/integrate.h"
#include "dist/normal.h"
#include "dist/normal_lanes.h"
#include "dist/range_node_table.h"

namespace zu {
namespace {

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kFloor = RangeNodeTable::kFloor;   // the integrand's floor on k D^(k-1)
constexpr double kTolerance = 1e-10;                // eps of the integral
constexpr double kHuge = kTrapezoidLimit;           // 2^512: the integrator's term and sum limit
constexpr int kNodeCap = kTrapezoidNodeFloor;       // the integrator's node limit per side
constexpr int kHalvings = 12;
constexpr int kLongestWalk = 256;                   // first-pass nodes per side kept here
constexpr double kLowestWidth = 1e-3;               // c range served (see the head comment)
constexpr double kHighestWidth = 200.0;
constexpr double kExpOfNegativeLimit = 708.3964185;  // -kLogSmallestNormal: erfc(t) = 0 beyond t^2 = this

// The node table, computed when the library was built (dist/range_node_table.h).
using NodeTable = RangeNodeTable;

// What the body lanes need of one integral.
struct Line {
  double floorEdge;    // a*
  double ceilingEdge;  // -a*
  double means;        // k
  long long power;     // k - 1
};

// A run of body nodes (none below the floor): node i (0 <= i < n) at x = 1 + direction (first + i)
// step, its table values density[i] and lower[i], its term to out[i].
struct BodyRun {
  double c;  // the width of the run's integral
  double first;
  double direction;
  double step;
  const double* density;
  const double* lower;
  double* out;
  int n;
};

// The terms of at most kMaxRuns runs: one call, so that the vectors of all of them are in flight
// together (the early segments of a batch of integrals, 7 each).
constexpr int kMaxRuns = 7 * kRangeLineBatch;
using BodyTerms = void (*)(const Line&, const BodyRun* runs, int count);

// The largest and the smallest lane of v (no lane NaN), folded by halves.
template <class V>
[[gnu::always_inline]] inline void laneRange(V v, double& largest, double& smallest) {
  constexpr int n = sizeof(V) / sizeof(double);
  V hi = v, lo = v;
  if constexpr (n == 8) {
    V h = __builtin_shufflevector(hi, hi, 4, 5, 6, 7, 0, 1, 2, 3);
    V l = __builtin_shufflevector(lo, lo, 4, 5, 6, 7, 0, 1, 2, 3);
    hi = hi > h ? hi : h;
    lo = lo < l ? lo : l;
    h = __builtin_shufflevector(hi, hi, 2, 3, 0, 1, 6, 7, 4, 5);
    l = __builtin_shufflevector(lo, lo, 2, 3, 0, 1, 6, 7, 4, 5);
    hi = hi > h ? hi : h;
    lo = lo < l ? lo : l;
  } else if constexpr (n == 4) {
    const V h = __builtin_shufflevector(hi, hi, 2, 3, 0, 1);
    const V l = __builtin_shufflevector(lo, lo, 2, 3, 0, 1);
    hi = hi > h ? hi : h;
    lo = lo < l ? lo : l;
  }
  largest = hi[0] > hi[1] ? hi[0] : hi[1];
  smallest = lo[0] < lo[1] ? lo[0] : lo[1];
}

// One vector of nodes, every lane as equalScaleIntegrand (dist/studentized_range.cpp) computes a
// node that is neither in its Taylor branch nor below the floor: with t = |x + c|/sqrt2 and
// E = erfc(t), erf(t) as erf and erfc form them in their region,
//   x + c > 0, x > 0:   Phi(-x) - E/2;   x + c > 0 >= x: (1 + erf(t))/2 - Phi(x);   x + c <= 0: E/2 - Phi(x);
// then max(k D^(k-1), 1e-10) phi(x). The caller passes only nodes above the floor.
template <class V, class I32, class I64>
[[gnu::always_inline]] inline V bodyLanes(const Line& line, V c, V x, V density, V lower) {
  const V a = x + c;
  const V t = (a < 0.0 ? -a : a) * kInvSqrt2;
  // Each comparison feeds its selections directly (GCC turns combined or negated masks into
  // lane-by-lane code), and only < and > are used, which GCC keeps in vector code (<= and >= it
  // does not); no lane is NaN, so t <= 0.46875 is !(t > 0.46875) and so on.
  const auto covered = t > cody::kErfSmall;
  const auto large = t > cody::kErfcMiddle;
  double tLargest, tSmallest;
  laneRange(t, tLargest, tSmallest);
  const bool anyCovered = tLargest > cody::kErfSmall;
  const bool anySmall = !(tSmallest > cody::kErfSmall);
  const bool anyLarge = tLargest > cody::kErfcMiddle;
  V erfcT{}, erfT{};
  if (anyCovered) {
    const V t2 = t * t;
    V factor;
    if (!anyLarge) {
      factor = lanes::erfcMiddleFactor(t);
    } else {
      const V tLarge = large ? t : V{} + 5.0;  // lanes not in the region: any argument that is harmless
      const V big = lanes::erfcLargeFactor(tLarge, tLarge * tLarge);
      factor = large ? big : lanes::erfcMiddleFactor(t);
    }
    // erfc is 0 once exp(-t^2) leaves the normal range (t^2 > 708.3964185), as erfcLarge has it;
    // those lanes take a harmless argument.
    const V t2Normal = t2 > kExpOfNegativeLimit ? V{} + kExpOfNegativeLimit : t2;
    erfcT = lanes::expOfNegative<V, I32, I64>(t2Normal) * factor;
    erfcT = t2 > kExpOfNegativeLimit ? V{} : erfcT;
    erfT = 1.0 - erfcT;
  }
  if (anySmall) {
    const V tSmall = covered ? V{} : t;
    const V e = lanes::erfSmall(tSmall);
    erfcT = covered ? erfcT : 1.0 - e;
    erfT = covered ? erfT : e;
  }
  const V fromRight = x > 0.0 ? lower - 0.5 * erfcT : 0.5 * (1.0 + erfT) - lower;
  const V d = a > 0.0 ? fromRight : 0.5 * erfcT - lower;
  V result = V{} + 1.0;
  V base = d;
  for (long long e = line.power; e > 0;) {
    if (e & 1) result *= base;
    e >>= 1;
    if (e > 0) base *= base;
  }
  V h = line.means * result;
  h = h > kFloor ? h : V{} + kFloor;
  return density * h;
}

template <class V, class I32, class I64>
[[gnu::always_inline]] inline void bodyTerms(const Line& line, const BodyRun* runs, int count) {
  constexpr int n = sizeof(V) / sizeof(double);
  constexpr int kPool = kMaxRuns * n;  // room for the runs' tails
  V lane;
  for (int j = 0; j < n; ++j) lane[j] = j;
  // The runs' whole vectors straight from the table; their tails (fewer than n nodes each)
  // pooled and evaluated together, the pool's last vector padded with its last node.
  double poolX[kPool], poolDensity[kPool], poolLower[kPool], poolC[kPool];
  double* poolOut[kPool];
  int pooled = 0;
  for (int r = 0; r < count; ++r) {
    const BodyRun& run = runs[r];
    int i = 0;
    for (; i + n <= run.n; i += n) {
      // (first + i) + lane is the node's j + offset exactly (small integers and halves).
      const V x = 1.0 + run.direction * ((run.first + i) + lane) * run.step;
      V dv, lv;
      std::memcpy(&dv, run.density + i, sizeof dv);
      std::memcpy(&lv, run.lower + i, sizeof lv);
      const V t = bodyLanes<V, I32, I64>(line, V{} + run.c, x, dv, lv);
      std::memcpy(run.out + i, &t, sizeof t);
    }
    for (; i < run.n; ++i, ++pooled) {
      poolX[pooled] = 1.0 + run.direction * (run.first + i) * run.step;
      poolDensity[pooled] = run.density[i];
      poolLower[pooled] = run.lower[i];
      poolC[pooled] = run.c;
      poolOut[pooled] = run.out + i;
    }
  }
  for (int i = 0; i < pooled; i += n) {
    V x{}, dv{}, lv{}, cv{};
    for (int j = 0; j < n; ++j) {
      const int k = i + j < pooled ? i + j : pooled - 1;
      x[j] = poolX[k];
      dv[j] = poolDensity[k];
      lv[j] = poolLower[k];
      cv[j] = poolC[k];
    }
    const V t = bodyLanes<V, I32, I64>(line, cv, x, dv, lv);
    for (int j = 0; j < n && i + j < pooled; ++j) *poolOut[i + j] = t[j];
  }
}

using lanes::I32x2;
using lanes::I32x4;
using lanes::I32x8;
using lanes::I64x2;
using lanes::I64x4;
using lanes::I64x8;
using lanes::V2;
using lanes::V4;
using lanes::V8;

__attribute__((target("avx512f,avx512dq"))) void bodyAvx512(const Line& line, const BodyRun* runs, int count) {
  bodyTerms<V8, I32x8, I64x8>(line, runs, count);
}

__attribute__((target("avx2"))) void bodyAvx2(const Line& line, const BodyRun* runs, int count) {
  bodyTerms<V4, I32x4, I64x4>(line, runs, count);
}

void bodyPortable(const Line& line, const BodyRun* runs, int count) {
  bodyTerms<V2, I32x2, I64x2>(line, runs, count);
}

BodyTerms bodyFor(RangeLinePath path) {
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  switch (path) {
    case RangeLinePath::kPortable:
      return bodyPortable;
    case RangeLinePath::kAvx2:
      return avx2 ? bodyAvx2 : bodyPortable;
    case RangeLinePath::kAvx512:
    case RangeLinePath::kBest:
      break;
  }
  return avx512 ? bodyAvx512 : (avx2 ? bodyAvx2 : bodyPortable);
}

// A run of consecutive nodes of one side of one level: j = j0 .. j0 + n - 1 (level 0: the first
// pass's x = 1 +- (j + 1), j0 = -1 with n = 1 being the centre x = 1; level l >= 1:
// x = 1 +- (j + 1/2) 2^(1-l); side 0 +, side 1 -), and where their terms go.
struct Segment {
  double c;  // the width of the segment's integral
  int level;
  int side;
  int j0;
  int n;
  double* out;
};

constexpr int kMaxSegments = kMaxRuns;
constexpr int kSide = 512;            // nodes a side per level at most
constexpr int kMaxNodes = 2 * kSide;  // nodes of one later evaluation at most (levels of several integrals)

// The working arrays of a batch live on the stack (about 50 KB in all with the early terms and
// the vector code's pool): no allocation, nothing shared between threads.
struct Buffers {
  double terms[kMaxNodes];
  // Node values where the table has none (density, lower term), segment after segment.
  double density[kMaxNodes], lower[kMaxNodes];
};

// The first index in [0, n) at which the monotone predicate below(i) stops holding (n if never),
// searched from the estimate guess (any number; the search is exact whatever it is, and takes a
// step or two from a good one).
template <class F>
int prefixEnd(int n, double guess, F below) {
  int b = !(guess > 0.0) ? 0 : (guess < n ? static_cast<int>(guess) : n);
  while (b < n && below(b)) ++b;
  while (b > 0 && !below(b - 1)) --b;
  return b;
}

// The terms of a few segments of nodes, formed as the integrator forms its nodes, their values
// from the table where it has them. Along a segment the nodes below the floor are a prefix and a
// suffix (x + c <= a* and x >= -a* are monotone in j), found by prefixEnd; they take
// phi(x) 1e-10. The body nodes of all segments go to the vector code together: its chains are
// long (two rational functions, one to three divisions, the exponential, the power), and one
// level alone has too few nodes to keep enough vectors in flight.
struct Evaluator {
  const NodeTable& table;
  Line line;
  BodyTerms body;

  void evaluate(const Segment* segments, int count, Buffers& b) const {
    BodyRun runs[kMaxSegments];
    int bodies = 0;
    int scratch = 0;  // next free entry of b.density and b.lower
    for (int s = 0; s < count; ++s) {
      const Segment& seg = segments[s];
      const int n = seg.n;
      const int kept = seg.level < NodeTable::kLevels ? NodeTable::count(seg.level) : 0;
      const int fromTable = kept - seg.j0 < 0 ? 0 : kept - seg.j0;
      double step = 1.0;  // 2^(1 - level) for level >= 1
      for (int l = 2; l <= seg.level; ++l) step *= 0.5;
      const double direction = seg.side == 0 ? 1.0 : -1.0;
      const double offset = seg.level == 0 ? 1.0 : 0.5;  // node j at 1 +- (j + offset) step
      const double first = seg.j0 + offset;
      auto node = [&](int i) { return 1.0 + direction * (first + i) * step; };
      const double* density;
      const double* lower;
      if (seg.j0 < 0) {  // the centre alone: its values from the flat table
        const RangeNodeValues& v = table.at(0);
        density = &v.density;
        lower = &v.lowerTerm;
        seg.out[0] = v.density * kFloor;
      } else if (fromTable >= n) {
        density = table.density(seg.level, seg.side) + seg.j0;
        lower = table.lower(seg.level, seg.side) + seg.j0;
        std::memcpy(seg.out, table.floorTerm(seg.level, seg.side) + seg.j0, n * sizeof(double));
      } else {
        double* d = b.density + scratch;
        double* l = b.lower + scratch;
        scratch += n;
        for (int i = 0; i < n; ++i) {
          const RangeNodeValues v = i < fromTable ? RangeNodeValues{table.density(seg.level, seg.side)[seg.j0 + i],
                                                                    table.lower(seg.level, seg.side)[seg.j0 + i]}
                                                  : rangeNodeValues(node(i));
          d[i] = v.density;
          l[i] = v.lowerTerm;
          seg.out[i] = v.density * kFloor;
        }
        density = d;
        lower = l;
      }
      const Line& g = line;
      const double c = seg.c;
      auto byUpperEnd = [&](int i) { return node(i) + c <= g.floorEdge; };
      auto byLowerEnd = [&](int i) { return node(i) >= g.ceilingEdge; };
      // Side 0 (x rising): upper-end floor first, lower-end floor last; side 1 the other way. The
      // estimates solve 1 +- (first + i) step = the edge for i.
      const double upperEdge = (g.floorEdge - c - 1.0) * direction / step - first;  // x + c = a*
      const double lowerEdge = (g.ceilingEdge - 1.0) * direction / step - first;    // x = -a*
      int from, to;
      if (seg.side == 0) {
        from = prefixEnd(n, upperEdge + 1.0, byUpperEnd);
        to = prefixEnd(n, lowerEdge, [&](int i) { return !byLowerEnd(i); });
      } else {
        from = prefixEnd(n, lowerEdge + 1.0, byLowerEnd);
        to = prefixEnd(n, upperEdge, [&](int i) { return !byUpperEnd(i); });
      }
      if (to > from)
        runs[bodies++] = BodyRun{c, first + from, direction, step, density + from, lower + from, seg.out + from, to - from};
    }
    if (bodies > 0) body(line, runs, bodies);
  }
};

// A term the integrator accepts without stopping: here always >= 0.
inline bool ordinary(double f) { return f >= 0.0 && f <= kHuge; }

}  // namespace

RangeNodeValues rangeNodeValues(double x) noexcept {
  const double s = (x - 1.0) * NodeTable::kResolution;
  if (std::fabs(s) <= NodeTable::kHalfSpan) {
    const int j = static_cast<int>(s);
    if (static_cast<double>(j) == s) return rangeNodeTable().at(j);
  }
  return computeRangeNode(x);
}

double rangeFloorEdge(int k) noexcept {
  double edge = -std::numeric_limits<double>::infinity();
  if (k < 2) return edge;
  const double t = std::exp(std::log(0.5e-10 / k) / (k - 1));
  if (t > 0.0 && t < 1.0) edge = normalQuantile(t);
  return edge;
}

namespace {

// The centre x = 1, the first pass's first kWalk nodes a side and, ahead of knowing where the walk
// stops, the first kEarlyLevels halvings as they are if it stops within them (their nodes
// j <= kWalk 2^(l-1)) are evaluated together, for every integral of a batch: the walk usually
// stops after 10 to 20 nodes; the nodes beyond the stop are mostly below the floor, so little of
// this is spent in vain. Later halvings are evaluated a level at a time for all the batch's
// integrals that still need them, so that none is evaluated ahead of need.
constexpr int kWalk = 20;
constexpr int kEarlyLevels = 2;
constexpr int kEarlySize = 1 + 2 * (kWalk + (kWalk + 1) + (2 * kWalk + 1));

struct Early {
  double terms[kEarlySize];
  double* level[kEarlyLevels + 1][2];  // level 0: the walk's first nodes
};

// The early segments of the integral at width c into e (1 + 2 (kEarlyLevels + 1) segments).
int earlySegments(double c, Early& e, Segment* segments) {
  segments[0] = Segment{c, 0, 0, -1, 1, e.terms};  // the centre
  double* next = e.terms + 1;
  int count = 1;
  for (int level = 0; level <= kEarlyLevels; ++level) {
    const int n = level == 0 ? kWalk : (kWalk << (level - 1)) + 1;
    for (int side = 0; side < 2; ++side) {
      segments[count++] = Segment{c, level, side, 0, n, next};
      e.level[level][side] = next;
      next += n;
    }
  }
  return count;
}
constexpr int kEarlySegments = 1 + 2 * (kEarlyLevels + 1);
static_assert(kEarlySegments * kRangeLineBatch <= kMaxSegments, "a batch's early segments in one evaluation");

// One integral's halvings in progress: trapezoidIntegrate's state after a level.
struct Progress {
  double c;
  double estimate;
  double h;          // the step of the last level's grid
  int mid[2];        // the next level's last node index a side
  int nodes[2];      // node counters
  int level;         // the next level
  int status;        // 1 running, 0 converged (value), -1 declined
  double value;
};

// trapezoidIntegrate's first pass on the walk's terms (the first kWalk nodes a side from the
// early evaluation, further ones evaluated here): the sum and the nodes a side; false to decline.
bool walkOut(const Evaluator& ev, double c, const Early& e, Buffers& b, double& sum, int (&walk)[2]) {
  constexpr double kThird = kTrapezoidThirdFactor * kTolerance;  // eps/3, as the integrator forms it
  sum = e.terms[0];
  if (!ordinary(sum) || sum < (1.0 / std::numeric_limits<double>::max()) / kTolerance) return false;
  for (int side = 0; side < 2; ++side) {
    double f2 = kHuge, f1 = kHuge;
    int m = 1;  // the node 1 +- m
    for (bool stopped = false; !stopped;) {
      if (m > kLongestWalk) return false;
      const double* t = e.level[0][side];
      if (m > kWalk) {  // beyond the first block: the next kWalk nodes of this side
        const Segment more{c, 0, side, m - 1, kWalk, b.terms};
        ev.evaluate(&more, 1, b);
        t = b.terms;
      }
      for (int i = 0; i < kWalk; ++i) {
        const double f = t[i];
        if (!ordinary(f)) return false;
        sum += f;
        if (kThird * std::fabs(sum) >= std::fabs(f2) + std::fabs(f1) + std::fabs(f)) {
          stopped = true;
          break;
        }
        f2 = f1;
        f1 = f;
        ++m;
      }
    }
    walk[side] = m;
  }
  return sum <= kHuge;
}

// One halving level of p with the level's midpoint sum (its terms summed in the integrator's
// order), as trapezoidIntegrate takes it.
void halve(Progress& p, double midSum) {
  static const double tau = std::pow(kTolerance, 0.75);
  // Every term is >= 0 (phi(x) times at least 1e-10) or NaN: a NaN or a partial sum beyond the
  // integrator's limit shows in the whole sum.
  if (!(midSum <= kHuge)) {
    p.status = -1;
    return;
  }
  const double told = p.estimate;
  const double tnew = 0.5 * told + 0.5 * (p.h * midSum);
  p.estimate = tnew;
  for (int side = 0; side < 2; ++side) {
    p.mid[side] *= 2;
    p.nodes[side] += p.mid[side];
  }
  p.h *= 0.5;
  ++p.level;
  const double delta = std::fabs(tnew - told);
  if (delta < std::fmax(tau * std::fabs(tnew), kTolerance)) {
    p.status = 0;
    p.value = tnew;
  } else if (p.level > kHalvings || p.nodes[0] > kNodeCap || p.nodes[1] > kNodeCap ||
             p.mid[0] + 1 > kSide || p.mid[1] + 1 > kSide) {
    p.status = -1;  // no convergence, or more nodes than kept here: the node-by-node integrator
  }
}

// A batch of integrals (count <= kRangeLineBatch; served[j] those within the served widths)
// after their early evaluation: walks, the early levels, then each later level for all that
// still need it, one evaluation per level.
void finishBatch(const Evaluator& ev, const double* c, const bool* served, int count, const Early* early, Buffers& b,
                 double* values, int* status) {
  Progress progress[kRangeLineBatch];
  for (int j = 0; j < count; ++j) {
    Progress& p = progress[j];
    p.status = -1;
    if (!served[j]) continue;
    double sum = 0.0;
    int walk[2];
    if (!walkOut(ev, c[j], early[j], b, sum, walk)) continue;
    p = Progress{c[j], sum, 1.0, {walk[0], walk[1]}, {walk[0], walk[1]}, 1, 1, 0.0};
    if (p.mid[0] + 1 > kSide || p.mid[1] + 1 > kSide) {
      p.status = -1;
      continue;
    }
    // The early levels, when the walk stopped within the nodes they were evaluated for.
    while (p.status == 1 && p.level <= kEarlyLevels && walk[0] <= kWalk && walk[1] <= kWalk) {
      double midSum = 0.0;
      for (int side = 0; side < 2; ++side) {
        const double* t = early[j].level[p.level][side];
        for (int i = 0; i <= p.mid[side]; ++i) midSum += t[i];
      }
      halve(p, midSum);
    }
  }
  // Later levels: the running integrals' level together, as many as the buffer holds at once.
  for (;;) {
    Segment segments[kMaxSegments];
    int members[kRangeLineBatch];
    int used = 0, size = 0, running = 0;
    for (int j = 0; j < count; ++j) {
      const Progress& p = progress[j];
      if (p.status != 1) continue;
      const int n = p.mid[0] + p.mid[1] + 2;
      if (size + n > kMaxNodes) continue;  // the next round
      segments[used++] = Segment{p.c, p.level, 0, 0, p.mid[0] + 1, b.terms + size};
      segments[used++] = Segment{p.c, p.level, 1, 0, p.mid[1] + 1, b.terms + size + p.mid[0] + 1};
      members[running++] = j;
      size += n;
    }
    if (running == 0) break;
    ev.evaluate(segments, used, b);
    for (int r = 0; r < running; ++r) {
      Progress& p = progress[members[r]];
      const double* t = segments[2 * r].out;
      double midSum = 0.0;
      for (int i = 0; i < p.mid[0] + p.mid[1] + 2; ++i) midSum += t[i];
      halve(p, midSum);
    }
  }
  for (int j = 0; j < count; ++j) {
    status[j] = served[j] ? progress[j].status : -1;
    if (status[j] == 0) values[j] = progress[j].value;
  }
}

}  // namespace

void equalScaleLineIntegrals(int k, const double* c, int m, double floorEdge, double* values, int* status,
                             RangeLinePath path) noexcept {
  for (int i = 0; i < m; ++i) status[i] = -1;
  if (k < 2 || std::isnan(floorEdge)) return;
  const Evaluator ev{rangeNodeTable(), Line{floorEdge, -floorEdge, static_cast<double>(k), k - 1LL}, bodyFor(path)};
  Buffers b;
  for (int first = 0; first < m; first += kRangeLineBatch) {
    const int count = m - first < kRangeLineBatch ? m - first : kRangeLineBatch;
    Early early[kRangeLineBatch];
    Segment segments[kMaxSegments];
    bool served[kRangeLineBatch];
    int used = 0;
    for (int i = 0; i < count; ++i) {
      const double w = c[first + i];
      served[i] = w >= kLowestWidth && w <= kHighestWidth;
      if (served[i]) used += earlySegments(w, early[i], segments + used);
    }
    if (used > 0) ev.evaluate(segments, used, b);
    finishBatch(ev, c + first, served, count, early, b, values + first, status + first);
  }
}

int equalScaleLineIntegral(int k, double c, double floorEdge, double* value, RangeLinePath path) noexcept {
  int status = -1;
  double v = 0.0;
  equalScaleLineIntegrals(k, &c, 1, floorEdge, &v, &status, path);
  if (status == 0) *value = v;
  return status;
}

}  // namespace zu
