"""zuvarta.dist: the same numbers as `zuvarta dist`, broadcasting, the ends of the range, errors
naming the argument, and failed evaluations as nan with a warning."""

import math
import warnings

import numpy as np
import pytest

from zuvarta import EvaluationWarning, dist

R = math.sqrt(0.5)  # the loading of a comparison of two equal groups

# (Python function of (x, precise) with quantile, the command line's family and options,
#  arguments of cdf, probabilities of ppf). Each family with its list parameters.
CASES = [
    ("range k=3 df=10", lambda q: dist.range.cdf(q, 3, 10), lambda p, e: dist.range.ppf(p, 3, 10, precise=e),
     ["range", "--k", "3", "--df", "10"]),
    ("range k=7 df=inf", lambda q: dist.range.cdf(q, 7, np.inf), lambda p, e: dist.range.ppf(p, 7, np.inf, precise=e),
     ["range", "--k", "7", "--df", "inf"]),
    ("group_range", lambda q: dist.group_range.cdf(q, [3, 2], 20, mult=[1, 2]),
     lambda p, e: dist.group_range.ppf(p, [3, 2], 20, mult=[1, 2], precise=e),
     ["group-range", "--sizes", "3,2", "--mult", "1,2", "--df", "20"]),
    ("dunnett loadings", lambda q: dist.dunnett.cdf(q, [0.6, 0.75], 15, mult=[2, 3]),
     lambda p, e: dist.dunnett.ppf(p, [0.6, 0.75], 15, mult=[2, 3], precise=e),
     ["dunnett", "--lambda", "0.6,0.75", "--mult", "2,3", "--df", "15"]),
    ("dunnett sizes one-sided", lambda q: dist.dunnett.cdf(q, df=27, sizes=[10, 10, 10, 10], sides=1),
     lambda p, e: dist.dunnett.ppf(p, df=27, sizes=[10, 10, 10, 10], sides=1, precise=e),
     ["dunnett", "--lambda", f"{R!r},{R!r},{R!r}", "--sides", "1", "--df", "27"]),
    ("smm", lambda q: dist.smm.cdf(q, 4, 15, sigma=[1, 2], mult=[2, 2]),
     lambda p, e: dist.smm.ppf(p, 4, 15, sigma=[1, 2], mult=[2, 2], precise=e),
     ["smm", "--m", "4", "--sigma", "1,2", "--mult", "2,2", "--df", "15"]),
    ("anom weights", lambda q: dist.anom.cdf(q, 4, 30, weights=[1, 2, 3, 4]),
     lambda p, e: dist.anom.ppf(p, 4, 30, weights=[1, 2, 3, 4], precise=e),
     ["anom", "--k", "4", "--weights", "1,2,3,4", "--df", "30"]),
]
ARGUMENTS = [0.5, 1.7, 2.9, 4.2]
PROBABILITIES = [1e-6, 0.05, 0.5, 0.95, 0.999]


def cli_results(cli, family_options, flag, values, precise=False):
    code, out, err = cli(["dist", *family_options, flag, ",".join(repr(v) for v in values), "--json"]
                         + (["--precise"] if precise else []))
    assert code == 0, err
    return [r["x"] if flag == "--quantile" else r["p"] for r in out["results"]]


@pytest.mark.parametrize("name,cdf,ppf,options", CASES, ids=[c[0] for c in CASES])
def test_equals_command_line(cli, name, cdf, ppf, options):
    assert list(cdf(np.array(ARGUMENTS))) == cli_results(cli, options, "--cdf", ARGUMENTS)
    assert list(ppf(np.array(PROBABILITIES), False)) == cli_results(cli, options, "--quantile", PROBABILITIES)
    precise = ppf(np.array(PROBABILITIES), True)
    assert list(precise) == cli_results(cli, options, "--quantile", PROBABILITIES, precise=True)
    # The quantiles are polished on the precise evaluation; read back through the default cdf they
    # meet their probabilities within the default evaluation's own error (at most 3e-7, the
    # analysis of means at finite df; the range family 2e-7 on its Gauss-Laguerre band).
    assert np.max(np.abs(cdf(precise) - PROBABILITIES)) <= 3e-7


def test_broadcasting_matches_element_by_element():
    q = np.array([1.0, 2.5, 4.0])[:, None, None]
    k = np.array([2, 5])[None, :, None]
    df = np.array([6.0, np.inf])[None, None, :]
    table = dist.range.cdf(q, k, df)
    assert table.shape == (3, 2, 2)
    for i, j, m in np.ndindex(table.shape):
        assert table[i, j, m] == dist.range.cdf(float(q[i, 0, 0]), int(k[0, j, 0]), float(df[0, 0, m]))
    # Scalars in, a NumPy scalar out; lists broadcast as arrays do.
    assert isinstance(dist.range.ppf(0.95, 3, 10), np.float64)
    assert dist.anom.ppf([[0.9], [0.95]], [3, 4, 5], 20).shape == (2, 3)
    assert np.array_equal(dist.smm.sf([1.0, 3.0], 3, 12), 1.0 - dist.smm.cdf([1.0, 3.0], 3, 12))


def test_ends_of_the_range_are_not_evaluations():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert list(dist.range.ppf([0.0, 1.0], 3, 10)) == [0.0, math.inf]
        assert list(dist.dunnett.ppf([0.0, 1.0], [0.5], 10, sides=1)) == [-math.inf, math.inf]
        assert list(dist.range.cdf([-math.inf, math.inf, -1.0], 3, 10)) == [0.0, 1.0, 0.0]
        assert math.isnan(dist.anom.cdf(math.nan, 3, 10))


@pytest.mark.parametrize("call,error,text", [
    (lambda: dist.range.cdf(2, 1, 10), ValueError, "k: '1' must be an integer of at least 2"),
    (lambda: dist.range.cdf(2, 2.5, 10), ValueError, "k: '2.5' must be an integer"),
    (lambda: dist.range.cdf(2, [3, 0], 10), ValueError, "k: '0'"),
    (lambda: dist.range.cdf(2, 3, -1), ValueError, "df must be positive"),
    (lambda: dist.range.cdf(2, 3, math.nan), ValueError, "df: 'nan'"),
    (lambda: dist.range.cdf(2, 3, None), TypeError, "df: required"),
    (lambda: dist.range.cdf("two", 3, 10), TypeError, "q: expected numbers"),
    (lambda: dist.range.ppf([0.5, 1.5], 3, 10), ValueError, "p: probabilities must lie in [0, 1]"),
    (lambda: dist.range.cdf([1, 2, 3], [3, 4], 10), ValueError, "shapes do not broadcast"),
    (lambda: dist.group_range.cdf(2, [1, 1], 10), ValueError, "sizes: at least one group"),
    (lambda: dist.group_range.cdf(2, [3], 10, mult=[1, 2]), ValueError, "mult: 2 entries for 1 in sizes"),
    (lambda: dist.dunnett.cdf(2, [1.2], 10), ValueError, "loadings: every loading"),
    (lambda: dist.dunnett.cdf(2, df=10), TypeError, "give either loadings or sizes"),
    (lambda: dist.dunnett.cdf(2, df=10, sizes=[5, 5], control=2), ValueError, "control:"),
    (lambda: dist.dunnett.cdf(2, [0.5], 10, sides=3), ValueError, "sides: must be 1 or 2"),
    (lambda: dist.smm.cdf(2, 3, 10, sigma=[1, 2]), ValueError, "sigma: 2 scales for m 3"),
    (lambda: dist.anom.cdf(2, 3, 10, weights=[1, 2]), ValueError, "weights: 2 weights for k 3"),
    (lambda: dist.anom.cdf(2, 3, 10, weights=[1, math.inf, 2]), ValueError, "weights: every entry must be a finite number"),
])
def test_errors_name_the_argument(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_failed_evaluation_is_nan_with_a_warning(cli):
    # Degrees of freedom below one: the library's mixing over the chi distribution fails there,
    # and the command line reports status 1 for the same evaluation.
    code, out, _ = cli(["dist", "range", "--k", "3", "--df", "0.5", "--cdf", "2", "--json"])
    assert code == 1 and out["results"][0]["status"] == 1
    with pytest.warns(EvaluationWarning, match="1 of 2 evaluations failed") as record:
        values = dist.range.cdf(2.0, 3, [0.5, 10])
    assert record[0].filename == __file__  # the caller's line, not the package's
    assert math.isnan(values[0])
    assert values[1] == dist.range.cdf(2.0, 3, 10)
