"""Shared writer of the dist_<family>.csv reference tables.

Each row: function name, up to three double inputs (printed with 17 significant digits, so the
value read back is the exact double the reference was computed at), and the expected result
with 30 significant digits, computed by mpmath at 50 decimal digits from those exact doubles.
Comment lines start with '#'.
"""
import mpmath as mp

mp.mp.dps = 50


def d(x):
    """The double nearest x, as an exact mpf."""
    return mp.mpf(float(x))


def fmt_in(x):
    return repr(float(x))


def write(path, header, rows):
    with open(path, "w") as f:
        for line in header.strip().splitlines():
            f.write("# " + line + "\n")
        f.write("# mpmath " + mp.__version__ + ", 50 digits\n")
        f.write("function,x,y,z,expected\n")
        for fn, args, val in rows:
            args = list(args) + [0.0] * (3 - len(args))
            f.write("%s,%s,%s,%s,%s\n" % (fn, fmt_in(args[0]), fmt_in(args[1]), fmt_in(args[2]),
                                          mp.nstr(val, 30, min_fixed=0, max_fixed=0)))


def ibeta_series(x, a, b):
    """I_x(a, b) = x^a (1-x)^b / (a B(a, b)) 2F1(a + b, 1; a + 1; x), for large shapes."""
    lead = mp.exp(a * mp.log(x) + b * mp.log(1 - x) - mp.log(a) - mp.log(mp.beta(a, b)))
    return lead * mp.hyp2f1(a + b, 1, a + 1, x, maxterms=10**7)


def ibeta(x, a, b):
    """Regularized incomplete beta I_x(a, b): mpmath betainc for a + b < 1e4; above, where
    betainc's own series converges too slowly, the series above on the side of the mean, and
    betainc again where that series does not converge (one shape small, far on one side)."""
    x = x if isinstance(x, mp.mpf) else d(x)
    a = a if isinstance(a, mp.mpf) else d(a)
    b = b if isinstance(b, mp.mpf) else d(b)
    if a + b < 1e4:
        return mp.betainc(a, b, 0, x, regularized=True)
    try:
        if x <= a / (a + b):
            return ibeta_series(x, a, b)
        return 1 - ibeta_series(1 - x, b, a)
    except (mp.libmp.NoConvergence, ValueError):
        return mp.betainc(a, b, 0, x, regularized=True)


def ibeta_pair(x, xc, a, b):
    """(I_x(a, b), 1 - I_x(a, b)) with xc = 1 - x given exactly, each side computed directly."""
    if x <= xc:
        lower = ibeta(x, a, b)
        upper = ibeta(xc, b, a) if lower > 0.5 else 1 - lower
    else:
        upper = ibeta(xc, b, a)
        lower = ibeta(x, a, b) if upper > 0.5 else 1 - upper
    return lower, upper


def beta_solve(target, a, b):
    """The x in (0, 1) with I_x(a, b) = target, for 0 < target <= 1/2, by bracketed Newton steps
    on log I against t = log x (I ~ x^a near 0, so the steps are nearly exact in the far tail).
    Returns (x, 1 - x), the complement formed from the solved t without cancellation."""
    target = mp.mpf(target)
    a, b = mp.mpf(a), mp.mpf(b)
    lt = mp.log(target)

    def g(t):
        x = mp.exp(t)
        return mp.log(ibeta(x, a, b)) - lt

    hi = mp.mpf(0) - mp.mpf(10) ** -30
    # t where the leading term x^a / (a B(a, b)) equals the target, a start from below
    t = min((lt + mp.log(a) + mp.log(mp.beta(a, b))) / a, mp.log(a / (a + b)))
    lo = t
    while g(lo) > 0:
        lo = 2 * lo - 1
    for _ in range(200):
        x = mp.exp(t)
        I = ibeta(x, a, b)
        dens = mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x) - mp.log(mp.beta(a, b)))
        gt = mp.log(I) - lt
        if gt > 0:
            hi = min(hi, t)
        else:
            lo = max(lo, t)
        step = gt / (x * dens / I)
        tn = t - step
        if not (lo < tn < hi):
            tn = (lo + hi) / 2
        if abs(tn - t) < mp.mpf(10) ** -42 * (1 + abs(t)):
            t = tn
            break
        t = tn
    else:
        raise RuntimeError("beta_solve did not converge for %s %s %s" % (target, a, b))
    return mp.exp(t), -mp.expm1(t)
