#!/usr/bin/env python3
"""Expected diagnostic journal lines of the comparison factor matrix and of the one-factor
(factor-analytic) approximation, for two small fixtures.

Generated once with mpmath (mp.dps = 40), independently of the C++ code; tests/methods reads
data/reference/methods_debug_fixture.txt and never runs this script. Every number is computed in
40-digit arithmetic and rendered with C's %g conversions (Python's % operator), so the lines are
what a correct implementation prints; the C++ values differ from them by rounding only (relative
1e-15 for the matrices, absolute 1e-16 for the convergence measures), far below the six
significant digits printed. The script checks that no iteration's convergence measure lies within
1e-12 of the 1.053671212772351e-8 threshold, so the iteration count is not a rounding accident.

Fixture "pairs": comparison factors of all pairs of k = 3 means.
Fixture "control": the one-factor approximation for k = 4 means, control 1, no selection; its
lines begin with the comparison factor prints of the versus-control rows.

Output: one block per fixture, "## <name>" then the lines, in journal order.
"""
import sys

import mpmath as mp

mp.mp.dps = 40

V4 = [[2.0, 0.3, 0.5, 0.1],
      [0.3, 1.5, 0.2, 0.4],
      [0.5, 0.2, 3.0, 0.6],
      [0.1, 0.4, 0.6, 1.2]]
EPS2 = mp.mpf(1.053671212772351e-08)
EPS = mp.mpf(1.110223024625157e-16)


def g16(x):
    return " %16g" % float(x)


def cholesky(V):
    # Row by row with pivot tolerance 1e-12, as the module factors packed storage.
    k = len(V)
    G = [[mp.mpf(0)] * k for _ in range(k)]
    for i in range(k):
        for j in range(i + 1):
            b = mp.mpf(V[i][j]) - sum(G[j][l] * G[i][l] for l in range(j))
            if j < i:
                G[i][j] = b / G[j][j] if G[j][j] != 0 else mp.mpf(0)
            else:
                G[i][i] = mp.sqrt(b) if b > mp.mpf(1e-12) else mp.mpf(0)
    return G


def matrix_lines(label, indent, rows, cell):
    out = []
    for i, row in enumerate(rows):
        text = (label if i == 0 else indent) + "".join(cell(i, j, x) for j, x in enumerate(row))
        text += "," if i + 1 < len(rows) else "}"
        out.append(text)
    return out


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def factor_lines(V, kind, control=0):
    k = len(V)
    G = cholesky(V)
    if kind == "pairs":
        pairs = [(i, j) for i in range(k) for j in range(i + 1, k)]
        U = [[G[i][l] - G[j][l] for l in range(k)] for i, j in pairs]
        L = [[(1 if l == i else -1 if l == j else 0) for l in range(k)] for i, j in pairs]
    else:
        others = [j for j in range(k) if j != control]
        U = [[G[j][l] - G[control][l] for l in range(k)] for j in others]
        L = [[(1 if l == control else -1 if l == j else 0) for l in range(k)] for j in others]
    out = []
    out += matrix_lines("V    = {", "        ", V, lambda i, j, x: g16(x))
    out += matrix_lines("G    = {", "        ", G, lambda i, j, x: "     0." if j > i else g16(x))
    out.append("Before normalization:")
    out += matrix_lines("U    = {", "        ", U, lambda i, j, x: g16(x))
    out += matrix_lines("UU`  = {", "        ", [[dot(a, b) for b in U] for a in U], lambda i, j, x: g16(x))
    Un = []
    for row in U:
        n = mp.sqrt(dot(row, row))
        Un.append([x / n for x in row] if n > 0 else row)
    out.append("After normalization:")
    out += matrix_lines("U    = {", "        ", Un, lambda i, j, x: g16(x))
    out += matrix_lines("UU`  = {", "        ", [[dot(a, b) for b in Un] for a in Un], lambda i, j, x: g16(x))
    Vm = mp.matrix(V)
    LVL = [[(mp.matrix([a]) * Vm * mp.matrix([b]).T)[0, 0] for b in L] for a in L]
    out += matrix_lines("L = {", "     ", L, lambda i, j, x: g16(x))
    out += matrix_lines("LVL` = {", "        ", LVL, lambda i, j, x: g16(x))
    return out, Un


def reduced_lines(Rr):
    return matrix_lines("reduced = {", "           ", Rr, lambda i, j, x: " %6g" % float(x))


def leading_pair(A):
    E, Q = mp.eigsy(mp.matrix(A))
    idx = max(range(len(A)), key=lambda i: E[i])
    v = [Q[r, idx] for r in range(len(A))]
    if sum(v) < 0:
        v = [-x for x in v]
    return E[idx], v


def fa_lines(V, control):
    k = len(V)
    out, F = factor_lines(V, "control", control)
    included = [j for j in range(k) if j != control]
    m = len(included)
    R = [[dot(F[a], F[b]) for b in range(m)] for a in range(m)]
    P = mp.matrix(V) ** -1
    u = P[control, control]
    h2 = [P[j, j] / (u + P[j, j]) for j in included]

    def reduce(h):
        return [[R[a][b] - ((1 - h[a]) if a == b else 0) for b in range(m)] for a in range(m)]

    Rr = reduce(h2)
    out += reduced_lines(Rr)
    n = 0
    while True:
        n += 1
        theta, v = leading_pair(Rr)
        lam = [mp.sqrt(theta) * x for x in v]
        new = [x * x for x in lam]
        maxdiff = max(abs(a - b) for a, b in zip(new, h2))
        maxh2 = max(new)
        diff = maxdiff / maxh2
        Rr = reduce(new)
        h2 = new
        out.append(" %3d: lambda  = {" % n + "".join(" %8g" % float(x) for x in lam) + "}")
        sizes = []
        for j in range(k):
            if j == control:
                sizes.append(u)
            else:
                l = lam[included.index(j)]
                sizes.append(u * l * l / (1 - l * l))
        out.append("      n       = {" + "".join(" %8g" % float(x) for x in sizes))
        out.append("      h2      = {" + "".join(" %8g" % float(x) for x in new))
        out.append("      maxdiff = %8g" % float(maxdiff))
        out.append("      maxh2   = %8g" % float(maxh2))
        out.append("      diff    = %8g" % float(diff))
        out += reduced_lines(Rr)
        measure = min(maxdiff, diff)
        if abs(measure - EPS2) < mp.mpf(1e-12):
            sys.exit("convergence measure too close to the threshold at iteration %d" % n)
        if measure <= EPS2 or n >= 200:
            break
    out += reduced_lines(Rr)
    result = []
    for j in range(k):
        if j == control:
            result.append(u)
        else:
            l = lam[included.index(j)]
            result.append(u * l * l / (1 - l * l))
    out.append(" n = {" + "".join(" %8g" % float(x) for x in result))
    return out


def main():
    V3 = [row[:3] for row in V4[:3]]
    blocks = [("pairs", factor_lines(V3, "pairs")[0]), ("control", fa_lines(V4, 1))]
    with open(sys.argv[1] if len(sys.argv) > 1 else "methods_debug_fixture.txt", "w") as f:
        f.write("# Generated by gen/gen_methods_debug_fixture.py (mpmath, 40 digits); see its header.\n")
        for name, lines in blocks:
            f.write("## %s\n" % name)
            for line in lines:
                f.write(line + "\n")


if __name__ == "__main__":
    main()
