// Standard normal variates for the simulation, a panel at a time: the ziggurat of Marsaglia and
// Tsang ("The Ziggurat Method for Generating Random Variables", J. Statistical Software 5 (8),
// 2000) on Boost.Random's tables of 128 layers (boost::random::detail::normal_table), one 64-bit
// word per candidate.
//
// A word w gives the candidate: bit 0 its sign (set: positive), bits 1..7 the layer i, bits
// 12..63 a uniform r = k 2^-52 in [0, 1), and x = r x_i. When x < x_{i+1} (about 98.8 % of
// words) the variate is +-x: integer work, one multiplication and one comparison, done over the
// whole panel with vector instructions. Every other word is finished one at a time by the scalar
// steps of the same algorithm, drawing from a second stream: the base layer's tail (i = 0) by
// exponential rejection, a wedge by the comparison with exp(-x^2/2), and a rejected wedge by a
// whole new variate. Exact in law, as the ziggurat is.
//
// Every instruction-set path gives the same bits: the multiplication and comparison are exactly
// rounded IEEE operations on every path, the scalar steps are the same code on every path, and
// this file is compiled without contraction into fused multiply-adds. (The scalar steps call the
// C library's exp and log, as the chi-square variates do; a library whose results differ between
// processors would differ there, on about one variate in 10^4 with a chance of order 2^-52.)
#pragma once

#include <cstdint>

#include "host/counter_stream.h"

namespace zuhost {

enum class VariatePath : int { kPlain = 0, kAvx2 = 1, kAvx512 = 2 };

// Whether this processor runs the path, and the fastest one it runs.
bool variatePathRuns(VariatePath path) noexcept;
VariatePath fastestVariatePath() noexcept;

// out[0, n) (n >= 0): the normal variates of the next n words of `words`, in order, each
// rejected candidate finished from `extra`. The same bits on every path.
void normalVariates(VariatePath path, CounterStream& words, CounterStream& extra, double* out, int n) noexcept;

// One normal variate: that of the next word of `words`, finished from `extra` when its
// candidate is rejected (the same variate normalVariates gives for that word and that state of
// `extra`).
double normalVariate(CounterStream& words, CounterStream& extra) noexcept;

}  // namespace zuhost
