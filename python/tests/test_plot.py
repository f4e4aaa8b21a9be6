"""result.plot() draws one interval per comparison (Agg backend), the significant ones in red."""

import io

import matplotlib.colors
import matplotlib.pyplot as plt
import pandas as pd
import pytest

import zuvarta
from conftest import data_path
from zuvarta._plot import INTERVAL_GID, SIGNIFICANT


@pytest.fixture
def chicks():
    return pd.read_csv(data_path("data/chick_weights.csv"))


def intervals(ax):
    return [line for line in ax.lines if line.get_gid() == INTERVAL_GID]


def test_one_interval_per_comparison(chicks):
    result = zuvarta.anova(chicks, "weight", "feed", method="tukey")
    ax = result.plot()
    drawn = intervals(ax)
    assert len(drawn) == 15
    red = [matplotlib.colors.same_color(line.get_color(), SIGNIFICANT) for line in drawn]
    assert red == list(result.significant) and 0 < sum(red) < 15
    # Top to bottom in the library's order, each from its lower to its upper limit.
    low, high = result.confidence_interval()
    for i, line in enumerate(drawn):
        assert list(line.get_xdata()) == [low[i], high[i]] and list(line.get_ydata()) == [14 - i, 14 - i]
    labels = [t.get_text() for t in ax.get_yticklabels()]
    assert [label.endswith(" *") for label in labels] == list(result.significant)
    buffer = io.BytesIO()
    ax.figure.savefig(buffer, format="png")
    assert buffer.getvalue()[:8] == b"\x89PNG\r\n\x1a\n"
    plt.close(ax.figure)


def test_given_axes_and_one_sided_limits(chicks):
    fig, ax = plt.subplots()
    result = zuvarta.anova(chicks, "weight", "feed", type="control-upper", control="horsebean")
    assert result.plot(ax) is ax
    drawn = intervals(ax)
    assert len(drawn) == 5
    # The untested upper limit runs to the right edge of the plot.
    assert all(line.get_xdata()[1] == ax.get_xlim()[1] for line in drawn)
    plt.close(fig)
