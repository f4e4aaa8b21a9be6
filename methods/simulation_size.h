// How many samples a simulation of the maximum statistic draws, and in how many blocks.
//
// The simulated critical value is an order statistic: in n samples the c-th smallest maximum,
// c = trunc((1 - alpha)(n + 1)). Its true coverage F(q_c) has the law of the c-th smallest of n
// uniforms, so 1 - F(q_c) ~ Beta(n + 1 - c, c), and the probability that the coverage misses
// 1 - alpha by more than epsilon (the miss probability) is
//   1 - B(min(alpha + epsilon, 1)) + B(max(alpha - epsilon, 0)),  B the Beta(n + 1 - c, c) law.
// The normal approximation of that law gives the size for accuracy epsilon and miss probability
// gamma: n = (z sqrt(alpha (1 - alpha)) / epsilon)^2 - 2 with z = Phi^-1(1 - gamma/2), and
// conversely epsilon = z sqrt(alpha (1 - alpha) / (n + 2)) for a given n. With exactAccuracy the
// size grows (by 1 %, at least by one) until the exact miss probability is at most gamma.
#pragma once

#include <cstdint>

namespace zu {

// The largest count of blocks, and of samples in one block.
inline constexpr double kLargestCount = 2147483647.0;
// Block size when the request gives none.
inline constexpr std::int32_t kDefaultBlockSize = 315158;

struct SimulationSizeRequest {
  double alpha = 0.05;
  double missProbability = 0.01;  // gamma
  double accuracy = 0.005;        // epsilon; used when no size is given
  double sampleSize = 0.0;        // 0: derived from the accuracy
  bool exactAccuracy = false;
};

struct SimulationSize {
  bool possible = false;           // false: alpha, gamma, epsilon or the size out of range
  double samples = 0.0;            // N
  double accuracy = 0.0;           // epsilon in force (the one a given size attains)
  double missProbability = 0.0;    // gamma in force (exactAccuracy with a given size: its own)
  double z = 0.0;                  // Phi^-1(1 - gamma/2) of the requested gamma
  bool accuracyReplaced = false;   // a nonzero requested epsilon differed from the attained one by > 1e-8
};

// N, epsilon and gamma for a request. Not possible unless alpha and gamma lie in (0, 1) and
// either a size is given that is finite and >= 1, or epsilon is positive and finite with
// (z sqrt(alpha (1 - alpha)) / epsilon)^2 - 2 > 2.
SimulationSize PlanSampleSize(const SimulationSizeRequest& request) noexcept;

// The miss probability of n samples (above); the missing value when the beta law cannot be
// evaluated (n too small for an order statistic, or a failed incomplete beta).
double MissProbability(double n, double alpha, double epsilon) noexcept;

struct BlockPlan {
  bool tooLarge = false;        // the count of blocks (or, in one block, of samples) exceeds 2^31 - 1
  std::int32_t blocks = 1;
  std::uint64_t totalSamples = 0;  // b (blocks - 1) + the last block's size
  std::int64_t stored = 0;      // maxima kept: b with several blocks, else trunc(N)
};

// Blocks of blockSize (>= 3) samples for N samples. Several blocks unless singleBlock is set or N
// fits in one; the last block is then made as small as the accuracy allows: its size s in
// [3, b] is found by bisection (to 0.1) on
//   z sqrt((s/T)^2 alpha (1 - alpha)/(2 + s) + (b/T)^2 alpha (1 - alpha)(blocks - 1)/(b + 2)) = epsilon,
// T = (blocks - 1) b + s.
BlockPlan PlanBlocks(double samples, std::int32_t blockSize, bool singleBlock, double alpha, double epsilon,
                     double z) noexcept;

}  // namespace zu
