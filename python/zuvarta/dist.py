"""Distributions of the maximum statistics behind the exact methods, vectorised over NumPy arrays.

Each family offers ``cdf`` (P(X <= q)), ``sf`` (1 - cdf) and ``ppf`` (the quantile), named as in
SciPy. The argument and the parameters that vary by element (``k``, ``m``, ``df``) broadcast
against each other as NumPy arrays do; list parameters (``sizes``, ``loadings``, ``sigma``,
``weights``, ``mult``) are fixed for the call. Infinite degrees of freedom are ``np.inf``.

Every element is computed by the same code as ``zuvarta dist FAMILY`` on the command line, with
the same parameter checks: a bad parameter raises ``ValueError`` naming it; an evaluation that
fails gives ``nan`` and an :class:`EvaluationWarning`. ``ppf(p, ..., precise=True)`` continues the
library's root search until ``|P(q) - p| <= 1e-10`` (``--precise``); without it a quantile is the
library's own, accurate to about 1e-5 relative in probability. ``sf`` is ``1 - cdf``: its
absolute accuracy is that of ``cdf`` (about 1e-10), so far in the upper tail it has few
significant digits.

Families:

- ``range``: studentized range of ``k`` means (all pairwise comparisons).
- ``group_range``: maximum of independent group ranges (group ``sizes``, optional ``mult``).
- ``dunnett``: the one-factor maximum of many-to-one comparisons, from ``loadings`` (correlation
  of the statistics i and j is ``l_i l_j``) or the group ``sizes`` with the ``control`` among them;
  ``sides=2`` for max |T_i|, ``sides=1`` for max T_i.
- ``smm``: studentized maximum modulus of ``m`` independent variates (optional scales ``sigma``).
- ``anom``: analysis of means, max |deviation of a mean from the (weighted) mean| / se.
"""

import numpy as _np

from . import _core
from ._errors import EvaluationWarning
from ._errors import warn as _warn

__all__ = ["range", "group_range", "dunnett", "smm", "anom", "EvaluationWarning"]


def _numbers(name, value):
    """value as a float array, or a TypeError naming the argument."""
    if value is None:
        raise TypeError(f"{name}: required")
    try:
        array = _np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{name}: expected numbers, got {type(value).__name__}") from None
    return array


def _degrees_of_freedom(df):
    if df is None:
        raise TypeError("df: required (np.inf for infinite degrees of freedom)")
    return _numbers("df", df)


def _number_list(name, value):
    """A fixed list parameter: a flat list of finite numbers (empty when not given)."""
    if value is None:
        return []
    array = _numbers(name, value)
    if array.ndim > 1:
        raise ValueError(f"{name}: a flat list of numbers is required, got shape {array.shape}")
    array = array.reshape(-1)
    if not _np.all(_np.isfinite(array)):
        raise ValueError(f"{name}: every entry must be a finite number")
    return [float(v) for v in array]


def _evaluate(function, family, quantile, x, count, df, *, precise=False, sizes=None, mult=None,
              loadings=None, sigma=None, weights=None, sides=2):
    argument = "p" if quantile else "q"
    x = _numbers(argument, x)
    df = _degrees_of_freedom(df)
    if quantile:
        outside = (x < 0) | (x > 1)  # nan is neither
        if _np.any(outside):
            raise ValueError(f"p: probabilities must lie in [0, 1]; got {x[outside].flat[0]!r}")
    arrays = [x, df] if count is None else [x, df, count]
    try:
        arrays = _np.broadcast_arrays(*arrays)
    except ValueError:
        names = [argument, "df"] + ([] if count is None else [_count_name(family)])
        shapes = ", ".join(f"{n} {a.shape}" for n, a in zip(names, arrays))
        raise ValueError(f"shapes do not broadcast: {shapes}") from None
    shape = arrays[0].shape
    flat = [_np.ascontiguousarray(a, dtype=float).reshape(-1) for a in arrays]
    counts = flat[2] if count is not None else _np.empty(0)
    if isinstance(sides, bool) or sides not in (1, 2):
        raise ValueError(f"sides: must be 1 or 2, got {sides!r}")
    values, status = _core.evaluate(
        family, quantile, bool(precise), flat[0], counts, flat[1],
        _number_list("sizes", sizes), _number_list("mult", mult), _number_list("loadings", loadings),
        _number_list("sigma", sigma), _number_list("weights", weights), int(sides))
    failed = int(status.sum())
    if failed:
        _warn(f"zuvarta.dist.{function}: {failed} of {status.size} evaluations failed; their results are nan",
              EvaluationWarning)
    values = values.reshape(shape)
    return values[()] if shape == () else values


def _count_name(family):
    return "m" if family == "smm" else "k"


class _Family:
    """cdf, sf and ppf of one family; subclasses name the parameters."""

    _family = ""
    _public = ""

    def _run(self, quantile, x, count, df, **fixed):
        what = "ppf" if quantile else "cdf"
        return _evaluate(f"{self._public}.{what}", self._family, quantile, x, count, df, **fixed)

    def _sf(self, q, count, df, **fixed):
        return 1.0 - self._run(False, q, count, df, **fixed)

    def __repr__(self):
        return f"<zuvarta.dist.{self._public}>"


class _Range(_Family):
    """Studentized range of ``k`` independent normal means divided by an independent estimate of
    their standard error on ``df`` degrees of freedom (Tukey's method on all pairs)."""

    _family, _public = "range", "range"

    def cdf(self, q, k, df):
        """P(range / s <= q)."""
        return self._run(False, q, _numbers("k", k), df)

    def sf(self, q, k, df):
        """1 - cdf."""
        return self._sf(q, _numbers("k", k), df)

    def ppf(self, p, k, df, precise=False):
        """The q with cdf(q) = p."""
        return self._run(True, p, _numbers("k", k), df, precise=precise)


class _GroupRange(_Family):
    """Maximum of independent studentized group ranges: groups of ``sizes`` means (each group
    ``mult`` times, default once) sharing one standard error estimate on ``df`` degrees of freedom."""

    _family, _public = "group-range", "group_range"

    def cdf(self, q, sizes, df, mult=None):
        return self._run(False, q, None, df, sizes=sizes, mult=mult)

    def sf(self, q, sizes, df, mult=None):
        return self._sf(q, None, df, sizes=sizes, mult=mult)

    def ppf(self, p, sizes, df, mult=None, precise=False):
        return self._run(True, p, None, df, sizes=sizes, mult=mult, precise=precise)


def _dunnett_loadings(loadings, sizes, control):
    """The loadings from the group sizes of many-to-one comparisons: l_i = sqrt(n_i / (n_i + n_0))
    for every group i but the control 0 (then corr(T_i, T_j) = l_i l_j)."""
    if (loadings is None) == (sizes is None):
        raise TypeError("dunnett: give either loadings or sizes (the group sizes, control among them)")
    if sizes is None:
        return loadings
    n = _np.asarray(_number_list("sizes", sizes))
    if n.size < 2:
        raise ValueError("sizes: at least two groups (the control and one more) are required")
    if not _np.all(n > 0):
        raise ValueError("sizes: every group size must be positive")
    if isinstance(control, bool) or not isinstance(control, (int, _np.integer)) or not 0 <= control < n.size:
        raise ValueError(f"control: the index of the control group among the {n.size} sizes, got {control!r}")
    others = _np.delete(n, control)
    return _np.sqrt(others / (others + n[control]))


class _Dunnett(_Family):
    """The one-factor maximum of many-to-one comparisons: max |T_i| (``sides=2``) or max T_i
    (``sides=1``) of t statistics with correlations l_i l_j, on ``df`` degrees of freedom. Give
    the ``loadings`` l_i, or the group ``sizes`` with the index of the ``control`` among them
    (l_i = sqrt(n_i / (n_i + n_control))). ``mult`` repeats loadings."""

    _family, _public = "dunnett", "dunnett"

    def cdf(self, q, loadings=None, df=None, *, sizes=None, control=0, mult=None, sides=2):
        loadings = _dunnett_loadings(loadings, sizes, control)
        return self._run(False, q, None, df, loadings=loadings, mult=mult, sides=sides)

    def sf(self, q, loadings=None, df=None, *, sizes=None, control=0, mult=None, sides=2):
        loadings = _dunnett_loadings(loadings, sizes, control)
        return self._sf(q, None, df, loadings=loadings, mult=mult, sides=sides)

    def ppf(self, p, loadings=None, df=None, *, sizes=None, control=0, mult=None, sides=2, precise=False):
        loadings = _dunnett_loadings(loadings, sizes, control)
        return self._run(True, p, None, df, loadings=loadings, mult=mult, sides=sides, precise=precise)


class _Smm(_Family):
    """Studentized maximum modulus: max |Z_i| / s of ``m`` independent normal variates, with
    scales ``sigma`` (one for all, one per variate, or one per ``mult`` block), on ``df`` degrees
    of freedom."""

    _family, _public = "smm", "smm"

    def cdf(self, q, m, df, sigma=None, mult=None):
        return self._run(False, q, _numbers("m", m), df, sigma=sigma, mult=mult)

    def sf(self, q, m, df, sigma=None, mult=None):
        return self._sf(q, _numbers("m", m), df, sigma=sigma, mult=mult)

    def ppf(self, p, m, df, sigma=None, mult=None, precise=False):
        return self._run(True, p, _numbers("m", m), df, sigma=sigma, mult=mult, precise=precise)


class _Anom(_Family):
    """Analysis of means: the maximum absolute standardized deviation of ``k`` means from their
    mean (weighted by ``weights``, equal by default), on ``df`` degrees of freedom."""

    _family, _public = "anom", "anom"

    def cdf(self, q, k, df, weights=None):
        return self._run(False, q, _numbers("k", k), df, weights=weights)

    def sf(self, q, k, df, weights=None):
        return self._sf(q, _numbers("k", k), df, weights=weights)

    def ppf(self, p, k, df, weights=None, precise=False):
        return self._run(True, p, _numbers("k", k), df, weights=weights, precise=precise)


range = _Range()  # noqa: A001 - SciPy-style family name
group_range = _GroupRange()
dunnett = _Dunnett()
smm = _Smm()
anom = _Anom()
