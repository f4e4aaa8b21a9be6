#!/usr/bin/env python3
"""Reference values for the sample size of a simulation of the maximum statistic.

The simulated critical value is the c-th smallest of n maxima, c = trunc((1 - alpha)(n + 1)); its
true coverage F has 1 - F ~ Beta(n + 1 - c, c), so the probability that the coverage misses
1 - alpha by more than epsilon is

    miss(n) = 1 - I(min(alpha + epsilon, 1); n + 1 - c, c) + I(max(alpha - epsilon, 0); n + 1 - c, c)

with I the regularized incomplete beta function. The size for accuracy epsilon and miss
probability gamma is N = floor(a + 1), a = (z sqrt(alpha (1 - alpha)) / epsilon)^2 - 2,
z = Phi^-1(1 - gamma/2); a given size n attains epsilon' = z sqrt(alpha (1 - alpha) / (n + 2)).
With exact accuracy, a = trunc(a + 1) grows to max(trunc(1.01 a), a + 1) while miss(a) > gamma,
and N = a + 1; a given size then carries its own miss probability miss(n) as gamma.

Everything here is evaluated with mpmath at 50 digits (erfinv for z; I for integer shapes as the binomial
tail, I(x; a, b) = P(Binomial(a + b - 1, x) >= a), summed term by term) on the exact
double inputs; alpha + epsilon, alpha - epsilon and the rank c = trunc((1 - alpha)(n + 1)) are
formed in doubles first, as the module forms them (at a tie such as (1 - 0.05) 3120 the double
product is exactly 2964 while the exact one lies just below). A case whose exact-accuracy decision miss(a) > gamma lies within 1e-9 of a tie is
refused (the generator stops), so the sizes do not hang on the module's last digits.

Writes two files (from the source root: python3 data/reference/gen/gen_simulation_sample_size.py):
  data/reference/simulation_sample_size.csv  alpha, gamma, epsilon, size, exact -> N, epsilon in
                                             force, gamma in force, miss(N) at the epsilon in force
  data/reference/simulation_coverage.csv     cases of tests/host/simulation_test.cpp: N, miss(N)
                                             and the acceptance band [lo, hi] of the number of
                                             runs (out of `runs`) whose critical value misses,
                                             Binomial(runs, miss(N)), each tail at most 5e-4
Not used by CI.
"""
import math
import os

import mpmath as mp

mp.mp.dps = 50


def z_of(gamma):
    return mp.sqrt(2) * mp.erfinv(1 - mp.mpf(gamma))


def beta_cdf(x, a, b):
    """I(x; a, b) for integer a, b >= 1 as the binomial tail P(Binomial(a + b - 1, x) >= a)."""
    n = a + b - 1
    x = mp.mpf(x)
    term = mp.binomial(n, a) * x**a * (1 - x) ** (n - a)
    ratio = x / (1 - x)
    total = mp.mpf(0)
    j = a
    while True:
        total += term
        if j == n:
            return total
        term *= mp.mpf(n - j) / (j + 1) * ratio
        j += 1
        if term < total * mp.mpf(10) ** -45 and (n - j) * ratio < j + 1:
            return total


def miss(n, alpha, eps):
    """The miss probability of n samples (the beta law of the order statistic)."""
    n = int(n)
    # c in doubles, as the module forms it: (1 - 0.05) * 3120 rounds to exactly 2964.
    c = int(math.trunc((1.0 - alpha) * (n + 1)))
    a = n + 1 - c
    high = min(alpha + eps, 1.0)  # doubles, as in the module
    low = max(alpha - eps, 0.0)
    upper = mp.mpf(1) if high >= 1.0 else beta_cdf(high, a, c)
    lower = mp.mpf(0) if low <= 0.0 else beta_cdf(low, a, c)
    return (1 - upper) + lower


def plan(alpha, gamma, eps, size, exact):
    """N, epsilon in force, gamma in force."""
    z = z_of(gamma)
    spread = mp.mpf(alpha) * (1 - mp.mpf(alpha))
    if size != 0:
        attained = z * mp.sqrt(spread / (mp.mpf(size) + 2))
        g = miss(size, alpha, float(attained)) if exact else mp.mpf(gamma)
        return size, attained, g
    a = (z * mp.sqrt(spread) / mp.mpf(eps)) ** 2 - 2
    frac = a + 1 - mp.floor(a + 1)
    assert min(frac, 1 - frac) > 1e-9, "a + 1 too close to an integer"
    if exact:
        a = mp.floor(a + 1)
        while True:
            m = miss(a, alpha, eps)
            assert abs(m - gamma) > 1e-9, "exact-accuracy decision too close to a tie"
            if not m > gamma:
                break
            a = max(mp.floor(mp.mpf("1.01") * a), a + 1)
    return int(mp.floor(a + 1)), mp.mpf(eps), mp.mpf(gamma)


def band(runs, p, tail=5e-4):
    """[lo, hi]: P(X < lo) <= tail and P(X > hi) <= tail for X ~ Binomial(runs, p)."""
    p = mp.mpf(p)
    pmf = [mp.binomial(runs, x) * p**x * (1 - p) ** (runs - x) for x in range(runs + 1)]
    lo, below = 0, mp.mpf(0)
    while below + pmf[lo] <= tail:
        below += pmf[lo]
        lo += 1
    hi, above = runs, mp.mpf(0)
    while above + pmf[hi] <= tail:
        above += pmf[hi]
        hi -= 1
    return lo, hi


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    rows = []
    for alpha in (0.05, 0.01, 0.1, 0.5):
        for gamma in (0.01, 0.05, 0.2):
            for eps in (0.005, 0.01, 0.02):
                if eps >= alpha:
                    continue
                for exact in (0, 1):
                    rows.append((alpha, gamma, eps, 0, exact))
    for size in (10000, 1000, 500, 31):
        for exact in (0, 1):
            rows.append((0.05, 0.01, 0.005, size, exact))
    with open(os.path.join(root, "simulation_sample_size.csv"), "w") as out:
        out.write("# Sample size of a simulation: N, the accuracy and the miss probability in force, and the\n")
        out.write("# miss probability of N (the beta law of the order statistic), for a requested alpha,\n")
        out.write("# gamma (missProbability), epsilon (accuracy), size (0: derived) and exact accuracy.\n")
        out.write("# Provenance: mpmath 50 digits (erfinv; the beta law as a binomial tail), data/reference/gen/gen_simulation_sample_size.py.\n")
        out.write("# Tolerances (tests/methods/simulation_size_test.cpp): N exact; epsilon 1e-13 relative;\n")
        out.write("# gamma and miss 1e-11 absolute.\n")
        out.write("alpha,gamma,epsilon,size,exact,N,accuracy,missProbability,missOfN\n")
        for alpha, gamma, eps, size, exact in rows:
            n, acc, g = plan(alpha, gamma, eps, size, exact)
            m = miss(n, alpha, float(acc))
            out.write(f"{alpha!r},{gamma!r},{eps!r},{size},{exact},{n},{mp.nstr(acc, 20)},{mp.nstr(g, 20)},{mp.nstr(m, 20)}\n")

    # Coverage cases: alpha, epsilon, gamma, runs (the size is planned without exact accuracy).
    cases = [("pairs", 0.05, 0.01, 0.2, 300), ("control", 0.05, 0.01, 0.2, 300),
             ("control_upper", 0.05, 0.01, 0.2, 300), ("anom", 0.05, 0.01, 0.2, 300),
             ("pairs_tight", 0.1, 0.02, 0.05, 300)]
    with open(os.path.join(root, "simulation_coverage.csv"), "w") as out:
        out.write("# Coverage of the simulated critical value over many runs: with N samples the number of runs\n")
        out.write("# (out of `runs`) whose critical value misses 1 - alpha by more than epsilon is\n")
        out.write("# Binomial(runs, miss), miss = the beta law of the order statistic. [lo, hi] is the acceptance\n")
        out.write("# band with each tail at most 5e-4 (false alarm at most 1e-3 per case).\n")
        out.write("# Provenance: mpmath 50 digits, data/reference/gen/gen_simulation_sample_size.py.\n")
        out.write("name,alpha,epsilon,gamma,runs,N,miss,lo,hi\n")
        for name, alpha, eps, gamma, runs in cases:
            n, acc, _ = plan(alpha, gamma, eps, 0, 0)
            m = miss(n, alpha, eps)
            lo, hi = band(runs, m)
            out.write(f"{name},{alpha!r},{eps!r},{gamma!r},{runs},{n},{mp.nstr(m, 20)},{lo},{hi}\n")


if __name__ == "__main__":
    main()
