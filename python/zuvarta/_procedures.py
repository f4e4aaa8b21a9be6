"""compare and anova: whole runs of a comparison request through the library.

Both build the request of the command line (``zuvarta compare`` and ``zuvarta anova``) and run it
through the same code, so a result's ``json`` is the object ``--json`` prints for that request.
"""

import json as _json
import math as _math
from collections import namedtuple

import numpy as _np
import pandas as _pd

from . import _core
from ._errors import ComputationError, ZuvartaWarning
from ._errors import warn as _warn

ConfidenceInterval = namedtuple("ConfidenceInterval", ["low", "high"])
JournalLine = namedtuple("JournalLine", ["severity", "text"])

_TYPES = {"pairs": "pairs", "control": "control", "dunnett": "control", "control-upper": "control-upper",
          "control-lower": "control-lower", "anom": "anom", "means": "means"}
_METHODS = {"exact": "exact", "bonferroni": "bonferroni", "sidak": "sidak", "smm": "smm", "scheffe": "scheffe",
            "simulate": "simulate", "t": "t", "tukey": "exact", "hsd": "exact"}
_SIDES = {"B": "B", "two-sided": "B", "L": "L", "less": "L", "U": "U", "greater": "U"}


def _type_and_method(type, method, anova):
    """The request's comparisonType and method names; Tukey's method is the exact method on all
    pairs, Dunnett's the exact method against a control."""
    if not isinstance(type, str) or type.lower().replace("_", "-") not in _TYPES:
        known = ", ".join(t for t in _TYPES if not (anova and t == "means"))
        raise ValueError(f"type: unknown comparison type {type!r} (known: {known})")
    if not isinstance(method, str) or method.lower() not in _METHODS:
        raise ValueError(f"method: unknown method {method!r} (known: {', '.join(_METHODS)})")
    type_name = _TYPES[type.lower().replace("_", "-")]
    if anova and type_name == "means":
        raise ValueError("type: 'means' (each mean by itself) is for compare, not for a one-way analysis")
    if method.lower() in ("tukey", "hsd") and type_name != "pairs":
        raise ValueError(f"method: {method!r} compares all pairs; it does not go with type {type!r}")
    return type_name, _METHODS[method.lower()]


def _number(value):
    """A number of the JSON object: null is missing (nan), the letters I and M are the special
    missing values of a t statistic of +inf and -inf."""
    if value is None:
        return _math.nan
    if isinstance(value, str):
        return {"I": _math.inf, "M": -_math.inf}.get(value, _math.nan)
    return float(value)


def _level_alpha(alpha):
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float, _np.floating, _np.integer)):
        raise TypeError(f"alpha: a number in (0, 1), got {alpha!r}")
    return float(alpha)


def _integer(name, value, lowest=0):
    if isinstance(value, bool) or not isinstance(value, (int, _np.integer)) or value < lowest:
        raise ValueError(f"{name}: an integer of at least {lowest}, got {value!r}")
    return int(value)


class ComparisonResult:
    """The comparisons of one run.

    Arrays by comparison, in the library's order (all pairs (0,1), (0,2), ..., (1,2), ...; versus a
    control each other mean in order; otherwise each mean): ``estimate``, ``stderr``,
    ``statistic`` (t), ``pvalue`` (adjusted; with step-down testing the step-down adjusted p-value),
    ``names`` ("a - b"), ``means`` (index pairs). ``critical_value`` is the family's critical value
    on the scale of the t statistics. ``confidence_interval()`` gives the simultaneous limits,
    ``to_frame()`` a table, ``letters`` the letter display, ``plot()`` the intervals.
    ``journal`` holds the library's journal lines, ``json`` the command line's JSON object,
    ``str(result)`` its readable report.
    """

    def __init__(self, raw, rerun, labels_name="mean"):
        self._raw = raw
        self._rerun = rerun
        self._labels_name = labels_name
        self.json = _json.loads(raw["json"])
        j = self.json
        rows = j["comparisons"]
        self.critical_value = _number(j["criticalValue"])
        self.estimate = _np.array([_number(r["estimate"]) for r in rows], dtype=float)
        self.stderr = _np.array([_number(r["stderr"]) for r in rows], dtype=float)
        self.statistic = _np.array([_number(r["t"]) for r in rows], dtype=float)
        self.pvalue = _np.array([_number(r["pAdjusted"]) for r in rows], dtype=float)
        # The limit a one-sided comparison does not test is null in the JSON: it is infinite.
        lower = [_number(r["lower"]) for r in rows]
        upper = [_number(r["upper"]) for r in rows]
        if raw["untested"] == "lower":
            lower = [-_math.inf] * len(rows)
        elif raw["untested"] == "upper":
            upper = [_math.inf] * len(rows)
        self._low = _np.array(lower, dtype=float)
        self._high = _np.array(upper, dtype=float)
        self.names = list(raw["names"])
        self.means = [tuple(r["means"]) for r in rows]
        self.alpha = float(j["alpha"])
        self.df = _math.inf if j["df"] is None else float(j["df"])
        self.type = j["comparisonType"]
        self.method = j["method"]
        self.method_description = raw["method_description"]
        self.sidedness = j["sidedness"]
        self.journal = [JournalLine(line["severity"], line["text"]) for line in j["journal"]]
        self.step_down = j.get("stepDown")
        self.simulation = j.get("simulation")
        self.warnings = list(raw["warnings"])
        self.notes = list(raw["notes"])
        self._letters = raw["letters"]
        self._letter_order = j["letters"]["order"] if "letters" in j else None
        if "groups" in j:
            self.groups = _pd.DataFrame({"n": [g["n"] for g in j["groups"]],
                                         "mean": [_number(g["mean"]) for g in j["groups"]]},
                                        index=_pd.Index([g["label"] for g in j["groups"]], name=labels_name))
            self.mse = _number(j["mse"])
            self.df_error = int(j["dfError"])
            self.observations = int(j["observations"])
        self.labels = self._labels()

    def _labels(self):
        if "groups" in self.json:
            return [g["label"] for g in self.json["groups"]]
        names = {}
        for r in self.json["comparisons"]:
            for mean, label in zip(r["means"], r.get("labels", [])):
                names[mean] = label
        count = 1 + max((m for r in self.json["comparisons"] for m in r["means"]), default=-1)
        return [names.get(i, str(i)) for i in range(count)]

    @property
    def significant(self):
        """Whether each adjusted p-value is below alpha (nan: not significant)."""
        with _np.errstate(invalid="ignore"):
            return _np.less(self.pvalue, self.alpha)

    def confidence_interval(self, confidence_level=None):
        """The simultaneous confidence limits (low, high) of the comparisons at the run's level
        1 - alpha, or at ``confidence_level`` (the request is then run again at that level). The
        limit a one-sided comparison does not test is infinite; a comparison without limits has
        nan."""
        if confidence_level is None or confidence_level == 1 - self.alpha:
            return ConfidenceInterval(self._low.copy(), self._high.copy())
        level = _level_alpha(confidence_level)
        if not 0 < level < 1:
            raise ValueError(f"confidence_level: must lie in (0, 1), got {confidence_level!r}")
        return self._rerun(alpha=1 - level, letters=False).confidence_interval()

    @property
    def letters(self):
        """The letter display as a Series by mean, from the largest estimate down: means that share
        a letter are not significantly different. Computed on first use when the run did not."""
        if self._letters is None:
            other = self._rerun(alpha=self.alpha, letters=True)
            self._letters, self._letter_order = other._letters, other._letter_order
        return _pd.Series([s.rstrip() for s in self._letters],
                          index=_pd.Index([self.labels[i] for i in self._letter_order], name=self._labels_name),
                          name="letters", dtype=object)

    def to_frame(self):
        """The comparisons as a DataFrame indexed by name: the labels of the means (second: None for
        a single mean or the average), estimate, stderr, t, lower, upper, pvalue, significant."""
        first = [self.labels[m[0]] if m else None for m in self.means]
        second = [self.labels[m[1]] if len(m) == 2 else None for m in self.means]
        ci = self.confidence_interval()
        return _pd.DataFrame({"first": first, "second": second, "estimate": self.estimate, "stderr": self.stderr,
                              "t": self.statistic, "lower": ci.low, "upper": ci.high, "pvalue": self.pvalue,
                              "significant": self.significant},
                             index=_pd.Index(self.names, name="comparison"))

    def plot(self, ax=None):
        """Draws the simultaneous intervals with matplotlib on ``ax`` (a new figure when None):
        one per comparison with its estimate, a dashed line at zero, the significant ones in red
        and marked with an asterisk. Returns the axes."""
        from ._plot import interval_plot
        return interval_plot(self, ax)

    def __str__(self):
        return self._raw["text"]

    def __repr__(self):
        return (f"<zuvarta.ComparisonResult: {len(self.names)} comparisons ({self.type}), method {self.method}, "
                f"alpha {self.alpha:g}, critical value {self.critical_value:.6g}>")


def _finish(raw, rerun, labels_name):
    result = ComparisonResult(raw, rerun, labels_name)
    if raw["failure"] is not None:
        raise ComputationError(raw["failure"], result)
    for text in raw["warnings"]:
        _warn(text, ZuvartaWarning)
    return result


def _json_value(name, value):
    """A float for the request: nan is the missing value (null); infinities have no place."""
    if _math.isnan(value):
        return None
    if _math.isinf(value):
        raise ValueError(f"{name}: entries must be finite (nan: missing)")
    return value


def compare(estimates, cov, df, *, type="pairs", method="exact", alpha=0.05, sidedness="two-sided", control=0,
            step_down=0, labels=None, letters=None, seed=None, accuracy=None):
    """Simultaneous comparisons of k estimated means.

    estimates: k numbers (a pandas Series names the means by its index). cov: their k-by-k
    covariance matrix, or its packed lower triangle (k(k+1)/2 numbers). df: the error degrees of
    freedom (np.inf: infinite). type: 'pairs', 'control', 'control-upper', 'control-lower',
    'anom', 'means' ('dunnett' is 'control'). method: 'exact', 'bonferroni', 'sidak', 'smm',
    'scheffe', 'simulate', 't' ('tukey' is exact on all pairs). sidedness: 'two-sided', 'less',
    'greater' (or 'B', 'L', 'U'). control: the control's index, or its label. step_down: 0
    single-step, 1 plain step-down, 2 and more logically constrained. labels: names of the means.
    letters: build the letter display (default: for all pairs). seed, accuracy: of a simulation.

    Returns a :class:`ComparisonResult`. A bad argument raises ValueError naming it; a failed
    computation raises :class:`ComputationError`.
    """
    if isinstance(estimates, _pd.Series) and labels is None and not isinstance(estimates.index, _pd.RangeIndex):
        labels = [str(v) for v in estimates.index]
    try:
        est = _np.asarray(estimates, dtype=float)
    except (TypeError, ValueError):
        raise TypeError("estimates: expected numbers") from None
    if est.ndim != 1:
        raise ValueError(f"estimates: a flat list of k numbers is required, got shape {est.shape}")
    k = est.size
    try:
        c = _np.asarray(cov, dtype=float)
    except (TypeError, ValueError):
        raise TypeError("cov: expected numbers") from None
    type_name, method_name = _type_and_method(type, method, anova=False)
    request = {"k": k, "estimates": [_json_value("estimates", v) for v in est]}
    if c.ndim == 2:
        if c.shape != (k, k):
            raise ValueError(f"cov: a {k}-by-{k} matrix is required for {k} estimates, got shape {c.shape}")
        request["covarianceMatrix"] = [[_json_value("cov", v) for v in row] for row in c]
    elif c.ndim == 1:
        if c.size != k * (k + 1) // 2:
            raise ValueError(f"cov: the packed lower triangle of {k} estimates has {k * (k + 1) // 2} entries, "
                             f"got {c.size}")
        request["covariance"] = [_json_value("cov", v) for v in c]
    else:
        raise ValueError(f"cov: a matrix or its packed lower triangle is required, got shape {c.shape}")
    if df is None:
        raise TypeError("df: required (np.inf for infinite degrees of freedom)")
    try:
        df_value = float(df)
    except (TypeError, ValueError):
        raise TypeError(f"df: a number (np.inf: infinite), got {df!r}") from None
    if _math.isnan(df_value):
        raise ValueError("df: nan is not a number of degrees of freedom (np.inf: infinite)")
    request["df"] = "inf" if _math.isinf(df_value) and df_value > 0 else df_value
    request["comparisonType"] = type_name
    request["method"] = method_name
    request["alpha"] = _level_alpha(alpha)
    if sidedness not in _SIDES:
        raise ValueError(f"sidedness: {sidedness!r} is none of 'two-sided', 'less', 'greater' ('B', 'L', 'U')")
    request["sidedness"] = _SIDES[sidedness]
    if labels is not None:
        labels = [str(v) for v in labels]
        if len(labels) != k:
            raise ValueError(f"labels: {len(labels)} labels for {k} estimates")
        request["labels"] = labels
    if isinstance(control, str):
        if labels is None or control not in labels:
            raise ValueError(f"control: no mean labelled {control!r}" + (f" (labels: {', '.join(labels)})" if labels else ""))
        control = labels.index(control)
    request["control"] = _integer("control", control)
    if step_down:
        request["stepDown"] = _integer("step_down", step_down)
    if seed is not None:
        request["seed"] = _integer("seed", seed)
    if accuracy is not None:
        request["accuracy"] = _level_alpha(accuracy)
    if letters is None:
        letters = type_name == "pairs"

    def run(alpha=None, letters=letters):
        r = dict(request)
        if alpha is not None:
            r["alpha"] = alpha
        raw = _core.run_request(_json.dumps(r, allow_nan=False), bool(letters))
        return _finish(raw, run, "mean")

    return run()


def _column(data, name, role):
    if not isinstance(name, str):
        raise TypeError(f"{role}: the name of a column of data, got {name!r}")
    if name not in data.columns:
        raise ValueError(f"{role}: no column {name!r} in data (columns: {', '.join(map(str, data.columns))})")
    return data[name]


def anova(data=None, response=None, group=None, *, type="pairs", method="exact", alpha=0.05, control=None,
          step_down=0, letters=None, seed=0, accuracy=0.005):
    """One-way analysis: group means, the error mean square on N - k degrees of freedom and the
    covariance of the means (mse / n_i on the diagonal), then the comparisons of :func:`compare`.

    data: a pandas DataFrame (or a mapping of columns) with response and group naming its columns;
    or leave data out and give response and group as arrays (or Series) of one length. Rows with a
    missing response or group are skipped (counted in ``notes``); groups keep their order of
    first appearance and are named by their values as text. type: 'pairs', 'control' (or
    'dunnett'), 'control-upper', 'control-lower', 'anom'; method as for compare ('tukey' is exact on
    all pairs). control: the control group's label (default: the first group). letters: default
    for all pairs.

    Returns a :class:`ComparisonResult` with ``groups`` (n and mean by group), ``mse``,
    ``df_error`` and ``observations`` as well.
    """
    if data is not None:
        if not isinstance(data, _pd.DataFrame):
            try:
                data = _pd.DataFrame(data)
            except (TypeError, ValueError) as error:
                raise TypeError(f"data: a DataFrame or a mapping of columns is required ({error})") from None
        if response is not None and response == group:
            raise ValueError(f"response and group name the same column {response!r}")
        y = _column(data, response, "response")
        g = _column(data, group, "group")
        response_name, group_name = str(response), str(group)
    else:
        if response is None or group is None:
            raise TypeError("response and group: required (column names with data, or arrays)")
        y = response if isinstance(response, _pd.Series) else _pd.Series(_np.asarray(response, dtype=object))
        g = group if isinstance(group, _pd.Series) else _pd.Series(_np.asarray(group, dtype=object))
        if len(y) != len(g):
            raise ValueError(f"response and group: {len(y)} and {len(g)} values; one length is required")
        response_name = str(y.name) if y.name is not None else "response"
        group_name = str(g.name) if g.name is not None else "group"
        y = y.reset_index(drop=True)
        g = g.reset_index(drop=True)
    type_name, method_name = _type_and_method(type, method, anova=True)

    # The response as numbers: a missing value is skipped, anything else that is not a finite
    # number is an error naming its row.
    numeric = _pd.to_numeric(y, errors="coerce").astype(float)
    bad = numeric.isna() & y.notna()
    if bad.any():
        row = bad.idxmax()
        raise ValueError(f"response: row {row!r}: {y[row]!r} is not a number")
    infinite = _np.isinf(numeric.to_numpy())
    if infinite.any():
        row = numeric.index[int(_np.argmax(infinite))]
        raise ValueError(f"response: row {row!r}: {numeric[row]!r} is not a finite number")
    cells = [None if _math.isnan(v) else float(v) for v in numeric.to_numpy()]
    missing_group = g.isna().to_numpy()
    labels = [None if m else str(v) for v, m in zip(g.to_numpy(dtype=object), missing_group)]

    request = {"comparisonType": type_name, "method": method_name, "alpha": _level_alpha(alpha),
               "stepDown": _integer("step_down", step_down), "seed": _integer("seed", seed),
               "accuracy": _level_alpha(accuracy)}
    control_label = None if control is None else str(control)
    if letters is None:
        letters = type_name == "pairs"

    def run(alpha=None, letters=letters):
        r = dict(request)
        if alpha is not None:
            r["alpha"] = alpha
        raw = _core.run_anova(response_name, group_name, cells, labels, _json.dumps(r, allow_nan=False),
                              control_label, bool(letters))
        return _finish(raw, run, group_name)

    return run()
