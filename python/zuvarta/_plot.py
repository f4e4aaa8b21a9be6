"""The simultaneous-interval plot of a result with matplotlib, drawn as the command line's --plot
draws it: one horizontal interval per comparison (top to bottom in the library's order) with its
estimate, a dashed line at zero, the significant comparisons in red and marked with an asterisk,
the method and level in the title."""

import math

import numpy as np

SIGNIFICANT = "#c81e1e"
PLAIN = "#1e3c9b"
# Every interval is one Line2D with this gid, so that a caller can find them on the axes.
INTERVAL_GID = "zuvarta-interval"


def interval_plot(result, ax=None):
    import matplotlib.pyplot as plt

    if ax is None:
        height = 1.6 + 0.32 * max(len(result.names), 1)
        _, ax = plt.subplots(figsize=(7.5, height), layout="constrained")
    low, high = result.confidence_interval()
    significant = result.significant
    count = len(result.names)
    finite = [v for v in np.concatenate([low, high, result.estimate, [0.0]]) if math.isfinite(v)]
    span = (max(finite) - min(finite)) or 1.0
    # A limit the comparison does not test (one-sided) runs to the edge of the plot, with an arrow.
    left, right = min(finite) - 0.08 * span, max(finite) + 0.08 * span
    ticks = []
    for i in range(count):
        y = count - 1 - i
        colour = SIGNIFICANT if significant[i] else PLAIN
        lo, hi = low[i], high[i]
        if not (math.isnan(lo) or math.isnan(hi)):
            a = left if math.isinf(lo) else lo
            b = right if math.isinf(hi) else hi
            ax.plot([a, b], [y, y], color=colour, linewidth=1.8, solid_capstyle="butt", gid=INTERVAL_GID)
            for end, infinite, marker in ((a, math.isinf(lo), "<"), (b, math.isinf(hi), ">")):
                ax.plot([end], [y], marker=marker if infinite else "|", markersize=8 if infinite else 10,
                        color=colour, linestyle="none", clip_on=False)
        if math.isfinite(result.estimate[i]):
            ax.plot([result.estimate[i]], [y], marker="o", markersize=5, color=colour, linestyle="none")
        ticks.append(result.names[i] + (" *" if significant[i] else ""))
    ax.axvline(0.0, color="0.55", linestyle="--", linewidth=0.9)
    ax.set_yticks(range(count - 1, -1, -1), ticks)
    for label, sig in zip(ax.get_yticklabels(), significant):
        label.set_color(SIGNIFICANT if sig else PLAIN)
    ax.set_ylim(-0.7, count - 0.3)
    ax.set_xlim(left, right)
    ax.tick_params(axis="y", length=0)
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    level = f"{100 * (1 - result.alpha):.6g}%"
    adjusted = "p" if result.method == "t" else "adjusted p"
    ax.set_title(f"Simultaneous {level} confidence intervals\nMethod: {result.method_description}, "
                 f"alpha = {result.alpha:.6g}", loc="left", fontsize=10)
    ax.set_xlabel(f"red, *: {adjusted} < {result.alpha:.6g}; dashed line: zero difference", fontsize=9)
    return ax
