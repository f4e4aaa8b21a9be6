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
