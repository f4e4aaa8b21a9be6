"""Reference values for `zuvarta dist` in both tails (dist_tails.csv): probabilities and quantiles
of the classical families, as the command line prints them.

Provenance: mpmath at 50 digits on exact double inputs (each argument and parameter below is the
double printed in the row). Probabilities are the lower tail Pr(X <= x), computed directly on its
own side (normal: ncdf; t: I_w(nu/2, 1/2)/2 with w = nu/(nu + x^2); chi-square and gamma: the
regularized lower incomplete gamma; F: I_y(d1/2, d2/2) with y = x d1/(x d1 + d2), and with d2 = inf
the chi-square limit Pr(chi^2_d1 <= d1 x); beta: I_x(a, b)). Quantiles are solved for the smaller
of p and q = 1 - p (q exact from the double p) by bracketed Newton steps on the logarithm of that
tail against the logarithm of the variable (gen_dist_common.beta_solve, gamma_solve below), so
tails down to 1e-300 keep their digits.
Columns: family, par1, par2 (parameters: t and chisq df, f df1 and df2, beta a and b, gamma
shape; "inf" is infinite df; unused ones empty), mode (cdf: argument x, expected Pr(X <= x);
quantile: argument p, expected x), argument (repr of the double), expected (30 digits),
tolerance (relative).
Tolerance (relative): eps (256 + 4 M) max(1, cond), eps = 2^-52. M is the size of the
logarithms the evaluation adds up, max(|log T|, L): T the smaller tail (cdf: min(P, 1 - P);
quantile: min(p, q, and |p - 1/2| for t and normal)), L the exponent of the density at the
point (normal x^2/2; gamma and chi-square a |log y| + y, y = x/scale; beta a |log x| +
b |log(1 - x)|; F and t the same for their incomplete beta I_y(d1/2, d2/2), I_w(nu/2, 1/2)).
Each of those logarithms is rounded, so the result carries about M eps: 2e-13 at 1e-300, and
3e-12 at the centre of F(1e4, 1e4), where the prefactor (a - 1) log x + (b - 1) log(1 - x) -
log B(a, b) adds terms of 3500. cond = T/(|x| pdf(x)) is the relative change of a quantile x per
relative change of T (1 for cdf rows), which no evaluation in double precision can avoid.
Rows whose value
lies outside the normal double range (quantile beyond 1e300, probability below 1e-300) are
left out.
Run: /usr/bin/python3 data/reference/gen/gen_dist_tails.py (Debian's python3-mpmath; any
directory).
Checked in tests/cli/dist_test.cpp (test output "<family> <mode> Max").
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_dist_common import beta_solve, d, ibeta, mp  # noqa: E402

INF = float("inf")
EPS = mp.mpf(2) ** -52


def normal_solve(T):
    """z <= 0 with Phi(z) = T (0 < T <= 1/2): Newton on log Phi."""
    T = mp.mpf(T)
    z = -mp.sqrt(-2 * mp.log(T)) if T < mp.mpf("0.3") else mp.mpf(0)
    lt = mp.log(T)
    for _ in range(200):
        P = mp.ncdf(z)
        step = (mp.log(P) - lt) * P / mp.npdf(z)
        z -= step
        if abs(step) < mp.mpf(10) ** -45 * (1 + abs(z)):
            return z
    raise RuntimeError("normal_solve %s" % T)


def gamma_lower(x, a):
    return mp.gammainc(a, 0, x, regularized=True)


def gamma_upper(x, a):
    return mp.gammainc(a, x, mp.inf, regularized=True)


def gamma_solve(T, a, upper):
    """x with P(a, x) = T (upper False) or Q(a, x) = T (upper True), by bracketed Newton on the
    log of that tail against t = log x."""
    T, a = mp.mpf(T), mp.mpf(a)
    lt = mp.log(T)
    side = gamma_upper if upper else gamma_lower
    sign = -1 if upper else 1

    def F(t):
        return sign * (mp.log(side(mp.exp(t), a)) - lt)

    lo = mp.log(a) - 1
    while F(lo) > 0:
        lo = lo - 2 * abs(lo) - 1
    hi = mp.log(a) + 1
    while F(hi) < 0:
        hi = hi + 2 * abs(hi) + 1
    t = (lo + hi) / 2
    for _ in range(500):
        x = mp.exp(t)
        S = side(x, a)
        f = sign * (mp.log(S) - lt)
        if f > 0:
            hi = t
        else:
            lo = t
        dens = mp.exp((a - 1) * t - x - mp.loggamma(a))
        tn = t - f / (x * dens / S)
        if not (lo < tn < hi):
            tn = (lo + hi) / 2
        if abs(tn - t) < mp.mpf(10) ** -42 * (1 + abs(t)):
            return mp.exp(tn)
        t = tn
    raise RuntimeError("gamma_solve %s %s %s" % (T, a, upper))


def beta_quantile(p, a, b):
    """(x, 1 - x) with I_x(a, b) = p, solved in the smaller tail."""
    p, a, b = d(p), mp.mpf(a), mp.mpf(b)
    q = 1 - p
    if p <= q:
        return beta_solve(p, a, b)
    xc, x = beta_solve(q, b, a)
    return x, xc


# Each family: lower cdf, pdf and quantile as functions of mp values (params as mp or inf).
def normal_fns():
    def quant(p):
        q = 1 - p
        if p == q:
            return mp.mpf(0)
        return normal_solve(p) if p < q else -normal_solve(q)
    def cdf(x):
        # ncdf itself overflows an internal float beyond |x| ~ 1e150; the tail there is 0 or 1
        if abs(x) > 1e5:
            return mp.mpf(0) if x < 0 else mp.mpf(1)
        return mp.ncdf(x)
    return cdf, mp.npdf, quant, (lambda x: x * x / 2)


def t_fns(nu):
    if nu == INF:
        return normal_fns()
    nu = d(nu)
    half = mp.mpf(1) / 2

    def cdf(x):
        if x == 0:
            return half
        x2 = x * x
        tail = ibeta(nu / (nu + x2), nu / 2, half) / 2
        return tail if x < 0 else 1 - tail

    def pdf(x):
        return mp.exp(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2) - mp.log(mp.pi * nu) / 2
                      - (nu + 1) / 2 * mp.log1p(x * x / nu))

    def quant(p):
        q = 1 - p
        if p == q:
            return mp.mpf(0)
        s = min(p, q)
        if 2 * s <= half:
            w, wc = beta_solve(2 * s, nu / 2, half)
        else:
            wc, w = beta_solve(1 - 2 * s, half, nu / 2)
        t = mp.sqrt(nu * wc / w)
        return -t if p < q else t

    def mag(x):
        if x == 0:
            return mp.mpf(0)
        x2 = x * x
        return nu / 2 * abs(mp.log(nu / (nu + x2))) + abs(mp.log(x2 / (nu + x2))) / 2
    return cdf, pdf, quant, mag


def gamma_fns(a, scale):
    a = mp.mpf(a)

    def cdf(x):
        return mp.mpf(0) if x <= 0 else gamma_lower(x / scale, a)

    def pdf(x):
        y = x / scale
        return mp.exp((a - 1) * mp.log(y) - y - mp.loggamma(a)) / scale

    def quant(p):
        q = 1 - p
        return scale * (gamma_solve(p, a, False) if p <= q else gamma_solve(q, a, True))

    def mag(x):
        y = x / scale
        return abs(a * mp.log(y)) + y if y > 0 else mp.mpf(0)
    return cdf, pdf, quant, mag


def f_fns(d1, d2):
    d1 = d(d1)
    if d2 == INF:
        c, pd, qu, mg = gamma_fns(d1 / 2, 2)
        return (lambda x: c(d1 * x)), (lambda x: d1 * pd(d1 * x)), (lambda p: qu(p) / d1), (lambda x: mg(d1 * x))
    d2 = d(d2)

    def cdf(x):
        if x <= 0:
            return mp.mpf(0)
        return ibeta(x * d1 / (x * d1 + d2), d1 / 2, d2 / 2)

    def pdf(x):
        return mp.exp((d1 / 2) * mp.log(d1 / d2) + (d1 / 2 - 1) * mp.log(x)
                      - (d1 + d2) / 2 * mp.log1p(d1 * x / d2) - mp.log(mp.beta(d1 / 2, d2 / 2)))

    def quant(p):
        y, yc = beta_quantile(p, d1 / 2, d2 / 2)
        return d2 * y / (d1 * yc)

    def mag(x):
        if x <= 0:
            return mp.mpf(0)
        return d1 / 2 * abs(mp.log(x * d1 / (x * d1 + d2))) + d2 / 2 * abs(mp.log(d2 / (x * d1 + d2)))
    return cdf, pdf, quant, mag


def beta_fns(a, b):
    a, b = d(a), d(b)

    def cdf(x):
        return mp.mpf(0) if x <= 0 else (mp.mpf(1) if x >= 1 else ibeta(x, a, b))

    def pdf(x):
        return mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x) - mp.log(mp.beta(a, b)))

    def quant(p):
        return beta_quantile(p, a, b)[0]

    def mag(x):
        return a * abs(mp.log(x)) + b * abs(mp.log1p(-x)) if 0 < x < 1 else mp.mpf(0)
    return cdf, pdf, quant, mag


P_LIST = [1e-300, 1e-100, 1e-20, 1e-8, 0.001, 0.025, 0.3, 0.5, 0.75, 0.95, 0.975, 1 - 1e-6, 1 - 1e-10,
          0.9999999999999999]

CASES = [
    ("normal", [], normal_fns(), [-38.0, -37.5, -30.0, -20.0, -8.0, -1.0, -1e-10, 0.0, 0.5, 3.0, 9.0],
     P_LIST + [0.5 - 1e-12]),
]
for nu in [0.5, 1.0, 3.0, 30.0, 1e6, INF]:
    CASES.append(("t", [nu], t_fns(nu), [-1e200, -1e10, -1e3, -20.0, -3.0, -1e-5, 0.0, 1e-5, 2.0, 50.0, 1e10],
                  P_LIST + [0.5 - 1e-12]))
for df in [0.1, 1.0, 3.0, 30.0, 1e4]:
    CASES.append(("chisq", [df], gamma_fns(d(df) / 2, 2),
                  [1e-300, 1e-20, 1e-5, 0.5, 1.0, 5.0, 50.0, 500.0, 1400.0, 1e4 + 500.0], P_LIST))
for d1, d2 in [(2.0, 10.0), (1.0, 1.0), (0.5, 3.0), (2.0, INF), (5.0, INF), (0.7, INF), (30.0, 2.0), (1e4, 1e4)]:
    CASES.append(("f", [d1, d2], f_fns(d1, d2), [1e-300, 1e-30, 1e-8, 0.2, 1.0, 5.0, 1e6, 1e20], P_LIST))
for a, b in [(0.5, 0.5), (2.0, 3.0), (0.05, 5.0), (40.0, 0.7), (1000.0, 1000.0)]:
    CASES.append(("beta", [a, b], beta_fns(a, b), [1e-200, 1e-20, 1e-3, 0.3, 0.5, 0.9, 0.99999, 1 - 1e-10], P_LIST))
for shape in [0.01, 0.5, 1.0, 7.5, 1000.0]:
    CASES.append(("gamma", [shape], gamma_fns(shape, 1),
                  [1e-300, 1e-20, 1e-5, 0.5, 1.0, 10.0, 100.0, 700.0, 1100.0], P_LIST))


def fmt_par(v):
    return "inf" if v == INF else repr(float(v))


rows = []
skipped = 0
for family, pars, (cdf, pdf, quant, mag), xs, ps in CASES:
    pars = [fmt_par(v) for v in pars] + [""] * (2 - len(pars))
    symmetric = family in ("normal", "t")
    for x in xs:
        X = d(x)
        P = cdf(X)
        if P < mp.mpf(10) ** -300:
            skipped += 1
            continue
        T = min(P, 1 - P)
        M = max(abs(mp.log(T)) if T > 0 else 0, mag(X))
        rows.append((family, pars, "cdf", x, P, EPS * (256 + 4 * M)))
    for p in ps:
        pp = d(p)
        x = quant(pp)
        if abs(x) > mp.mpf(10) ** 300 or (x != 0 and abs(x) < mp.mpf(10) ** -300):
            skipped += 1
            continue
        T = min(pp, 1 - pp)
        if symmetric:
            T = min(T, abs(pp - mp.mpf(1) / 2))
        cond = T / (abs(x) * pdf(x)) if x != 0 else mp.mpf(1)
        M = max(abs(mp.log(T)), mag(x))
        rows.append((family, pars, "quantile", p, x, EPS * (256 + 4 * M) * max(1, cond)))

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "dist_tails.csv"), "w") as f:
    for line in __doc__.strip().splitlines():
        f.write(("# " + line).rstrip() + "\n")
    f.write("# mpmath %s, 50 digits; %d rows (%d left out beyond the double range)\n" % (mp.__version__, len(rows), skipped))
    f.write("family,par1,par2,mode,argument,expected,tolerance\n")
    for family, pars, mode, arg, val, tol in rows:
        f.write("%s,%s,%s,%s,%s,%s,%s\n" % (family, pars[0], pars[1], mode, repr(float(arg)),
                                            mp.nstr(val, 30, min_fixed=0, max_fixed=0),
                                            mp.nstr(tol, 3, min_fixed=0, max_fixed=0)))
