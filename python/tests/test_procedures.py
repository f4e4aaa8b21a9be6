"""zuvarta.compare and zuvarta.anova give what `zuvarta compare` and `zuvarta anova` print for the
same request: the JSON object, the warnings, the failures; and the result object reads it."""

import json
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import zuvarta
from conftest import data_path

EST = [5.032, 4.661, 5.526]
COV = np.diag([0.03885959] * 3)
LABELS = ["ctrl", "trt1", "trt2"]
BASE = {"k": 3, "estimates": EST, "covarianceMatrix": COV.tolist(), "df": 27, "labels": LABELS}
CORRELATED = [[1.0, 0.3, 0.2, 0.1], [0.3, 1.5, 0.25, 0.0], [0.2, 0.25, 0.8, 0.3], [0.1, 0.0, 0.3, 1.2]]
PACKED = [CORRELATED[i][j] for i in range(4) for j in range(i + 1)]
NOT_POSITIVE = [[1.0, 2.0, 0.0], [2.0, 1.0, 0.0], [0.0, 0.0, 1.0]]

# (name, request as the command line reads it, --letters, the same request in Python)
COMPARE_CASES = [
    ("pairs, letters", BASE, True, lambda: zuvarta.compare(EST, COV, 27, labels=LABELS)),
    ("control-upper by label", {**BASE, "comparisonType": "control-upper", "control": 1}, False,
     lambda: zuvarta.compare(EST, COV, 27, labels=LABELS, type="control_upper", control="trt1")),
    ("anom, bonferroni, alpha", {**BASE, "comparisonType": -5, "method": -1, "alpha": 0.1}, False,
     lambda: zuvarta.compare(EST, COV, 27, labels=LABELS, type="anom", method="bonferroni", alpha=0.1)),
    ("means, sidak, lower, infinite df", {"k": 3, "estimates": EST, "covarianceMatrix": COV.tolist(),
                                          "comparisonType": "means", "method": "sidak", "sidedness": "L"}, False,
     lambda: zuvarta.compare(EST, COV, np.inf, type="means", method="sidak", sidedness="less", letters=False)),
    ("correlated, packed, scheffe", {"k": 4, "estimates": [1.0, 2.5, 0.5, 4.0], "covariance": PACKED, "df": 12,
                                     "method": "scheffe"}, False,
     lambda: zuvarta.compare(pd.Series([1.0, 2.5, 0.5, 4.0]), PACKED, 12, method="scheffe", letters=False)),
    ("correlated control, exact", {"k": 4, "estimates": [1.0, 2.5, 0.5, 4.0], "covarianceMatrix": CORRELATED,
                                   "df": 12, "comparisonType": "control", "control": 2}, False,
     lambda: zuvarta.compare([1.0, 2.5, 0.5, 4.0], CORRELATED, 12, type="dunnett", control=2)),
    ("not positive definite: a warning", {"k": 3, "estimates": [1, 2, 3], "covarianceMatrix": NOT_POSITIVE,
                                          "df": 10}, False,
     lambda: zuvarta.compare([1, 2, 3], NOT_POSITIVE, 10, letters=False)),
    ("simulation", {**BASE, "method": "simulate", "seed": 7}, False,
     lambda: zuvarta.compare(EST, COV, 27, labels=LABELS, method="simulate", seed=7, letters=False)),
    ("step-down passes through", {**BASE, "stepDown": 1}, False,
     lambda: zuvarta.compare(EST, COV, 27, labels=LABELS, step_down=1, letters=False)),
]


def assert_same_as_cli(cli, command_args, call, stdin=None):
    """The Python call answers as the command does: the same JSON and warnings on success (exit
    0), a ComputationError with its message and the same JSON on a failed computation (exit 1),
    a ValueError with its message on bad input (exit 2)."""
    code, out, err = cli([*command_args, "--json"], input=stdin)
    prefix = f"zuvarta {command_args[0]}: "
    lines = [line[len(prefix):] for line in err.splitlines() if line.startswith(prefix)]
    if code == 2:
        with pytest.raises(ValueError) as raised:
            call()
        # The message after the field's name (Python names the argument, the command its key).
        assert lines[0].split(": ", 1)[1] in str(raised.value)
        return None
    if code == 1:
        with pytest.raises(zuvarta.ComputationError) as raised:
            call()
        assert str(raised.value) == lines[0]
        assert raised.value.result.json == out
        # The library's word on the failure is in the journal.
        journal = raised.value.result.journal
        assert journal and [(line.severity, line.text) for line in journal] == \
            [(line["severity"], line["text"]) for line in out["journal"]]
        return None
    assert code == 0, err
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    assert result.json == out
    assert [str(w.message) for w in caught if issubclass(w.category, zuvarta.ZuvartaWarning)] == \
        [line[len("warning: "):] for line in lines if line.startswith("warning: ")]
    assert result.notes == [line[len("note: "):] for line in lines if line.startswith("note: ")]
    return result


@pytest.mark.parametrize("name,request_object,letters,call", COMPARE_CASES, ids=[c[0] for c in COMPARE_CASES])
def test_compare_equals_command_line(cli, name, request_object, letters, call):
    args = ["compare", "-"] + (["--letters"] if letters else [])
    assert_same_as_cli(cli, args, call, stdin=json.dumps(request_object))


# (name, command-line options after the file, the same analysis in Python on the DataFrame)
ANOVA_CASES = [
    ("plant growth, pairs, letters", "data/plant_growth.csv", ["--response", "weight", "--group", "group", "--letters"],
     lambda d: zuvarta.anova(d, "weight", "group")),
    ("plant growth, control trt2", "data/plant_growth.csv",
     ["--response", "weight", "--group", "group", "--type", "control", "--control", "trt2"],
     lambda d: zuvarta.anova(d, "weight", "group", type="control", control="trt2")),
    ("chick weights, anom", "data/chick_weights.csv", ["--response", "weight", "--group", "feed", "--type", "anom"],
     lambda d: zuvarta.anova(d, "weight", "feed", type="anom")),
    ("chick weights, tukey at 0.01", "data/chick_weights.csv",
     ["--response", "weight", "--group", "feed", "--method", "tukey", "--alpha", "0.01", "--letters"],
     lambda d: zuvarta.anova(d, "weight", "feed", method="tukey", alpha=0.01)),
    ("chick weights, one-sided below control, sidak", "data/chick_weights.csv",
     ["--response", "weight", "--group", "feed", "--type", "control-lower", "--control", "casein",
      "--method", "sidak"],
     lambda d: zuvarta.anova(d, "weight", "feed", type="control-lower", control="casein", method="sidak")),
    ("unequal sizes, the insert-and-absorb letters", "tests/cli/data/absorb_200_200_2.csv",
     ["--response", "yield", "--group", "variety", "--method", "tukey", "--letters"],
     lambda d: zuvarta.anova(d, "yield", "variety", method="tukey")),
    ("step-down passes through", "data/plant_growth.csv",
     ["--response", "weight", "--group", "group", "--step-down", "1"],
     lambda d: zuvarta.anova(d, "weight", "group", step_down=1, letters=False)),
]


@pytest.mark.parametrize("name,path,options,call", ANOVA_CASES, ids=[c[0] for c in ANOVA_CASES])
def test_anova_equals_command_line(cli, name, path, options, call):
    data = pd.read_csv(data_path(path))
    result = assert_same_as_cli(cli, ["anova", path, *options], lambda: call(data))
    if result is not None:
        # The readable report is the command's as well.
        code, text, _ = cli(["anova", path, *options])
        assert code == 0 and str(result) == text


def test_arrays_and_missing_rows(cli, tmp_path):
    data = pd.read_csv(data_path("data/plant_growth.csv"))
    data.loc[[3, 17], "weight"] = np.nan
    data.loc[25, "group"] = None
    path = tmp_path / "gaps.csv"
    data.to_csv(path, index=False)
    result = assert_same_as_cli(cli, ["anova", str(path), "--response", "weight", "--group", "group", "--letters"],
                                lambda: zuvarta.anova(data, "weight", "group"))
    assert result.json["skippedRows"] == {"emptyResponse": 2, "emptyGroup": 1}
    assert result.observations == 27 and result.df_error == 24
    # Arrays instead of a DataFrame: the same analysis.
    arrays = zuvarta.anova(response=data["weight"].to_numpy(), group=data["group"].to_numpy())
    assert arrays.json == result.json


def test_result_reads_the_run():
    result = zuvarta.compare(EST, COV, 27, labels=LABELS)
    rows = result.json["comparisons"]
    assert result.critical_value == result.json["criticalValue"]
    assert list(result.pvalue) == [r["pAdjusted"] for r in rows]
    assert list(result.statistic) == [r["t"] for r in rows]
    assert result.names == ["ctrl - trt1", "ctrl - trt2", "trt1 - trt2"]
    frame = result.to_frame()
    assert list(frame.columns) == ["first", "second", "estimate", "stderr", "t", "lower", "upper", "pvalue",
                                   "significant"]
    assert list(frame["lower"]) == [r["lower"] for r in rows] and list(frame["significant"]) == [False, False, True]
    assert result.letters.to_dict() == {"trt2": "A", "ctrl": "A B", "trt1": "  B"}
    # Another level is another run of the same request.
    wider = result.confidence_interval(0.99)
    again = zuvarta.compare(EST, COV, 27, labels=LABELS, alpha=0.01).confidence_interval()
    assert np.array_equal(wider.low, again.low) and np.all(wider.low < result.confidence_interval().low)
    # The limit a one-sided comparison does not test is infinite.
    upper = zuvarta.compare(EST, COV, 27, labels=LABELS, type="control-upper")
    assert np.all(np.isinf(upper.confidence_interval().high))
    assert list(upper.confidence_interval().low) == [r["lower"] for r in upper.json["comparisons"]]
    # A comparison without a usable standard error has neither p-value nor limits.
    with pytest.warns(zuvarta.ZuvartaWarning, match="no usable standard error") as record:
        broken = zuvarta.compare([1, 2, 3], NOT_POSITIVE, 10, letters=False)
    assert record[0].filename == __file__
    assert math.isnan(broken.pvalue[0]) and math.isnan(broken.confidence_interval().low[0])
    assert not math.isnan(broken.pvalue[2])
    # Letters not asked for are built on first use.
    control = zuvarta.compare(EST, COV, 27, labels=LABELS, type="control")
    assert "letters" not in control.json and sorted(control.letters.index) == LABELS


PLANT = pd.DataFrame({"weight": [4.17, 5.58, 5.18, 4.81, 4.17, 4.41, 6.31, 5.12, 5.54],
                      "group": ["a", "a", "a", "b", "b", "b", "c", "c", "c"]})


@pytest.mark.parametrize("call,error,text", [
    (lambda: zuvarta.compare(EST, COV, None), TypeError, "df: required"),
    (lambda: zuvarta.compare(EST, np.eye(2), 27), ValueError, "cov: a 3-by-3 matrix"),
    (lambda: zuvarta.compare(EST, [1, 0, 1], 27), ValueError, "cov: the packed lower triangle of 3"),
    (lambda: zuvarta.compare(EST, [[1, 0.5, 0], [0, 1, 0], [0, 0, 1]], 27), ValueError, "cov: not symmetric"),
    (lambda: zuvarta.compare([1, math.inf, 2], COV, 27), ValueError, "estimates: entries must be finite"),
    (lambda: zuvarta.compare(EST, COV, 27, type="tukey"), ValueError, "type: unknown comparison type"),
    (lambda: zuvarta.compare(EST, COV, 27, method="holm"), ValueError, "method: unknown method"),
    (lambda: zuvarta.compare(EST, COV, 27, alpha=1.5), ValueError, "alpha:"),
    (lambda: zuvarta.compare(EST, COV, 27, sidedness="both"), ValueError, "sidedness:"),
    (lambda: zuvarta.compare(EST, COV, 27, labels=LABELS, control="trt9"), ValueError, "control: no mean labelled"),
    (lambda: zuvarta.compare(EST, COV, 27, type="control", control=5), ValueError, "control:"),
    (lambda: zuvarta.compare(EST, COV, 27, labels=["a", "b"]), ValueError, "labels: 2 labels for 3"),
    (lambda: zuvarta.compare(EST, COV, 27, step_down=-1), ValueError, "step_down:"),
    (lambda: zuvarta.anova(PLANT, "weight", "feed"), ValueError, "group: no column 'feed'"),
    (lambda: zuvarta.anova(PLANT.assign(weight=PLANT.weight.astype(object).where(PLANT.index != 4, "4,2")),
                           "weight", "group"), ValueError, "response: row 4: '4,2' is not a number"),
    (lambda: zuvarta.anova(PLANT.assign(weight=PLANT.weight.where(PLANT.index != 2, math.inf)), "weight", "group"),
     ValueError, "response: row 2: inf is not a finite number"),
    (lambda: zuvarta.anova(PLANT, "weight", "group", control="z"), ValueError, "control: no group 'z'"),
    (lambda: zuvarta.anova(PLANT, "weight", "group", type="means"), ValueError, "type: 'means'"),
    (lambda: zuvarta.anova(PLANT, "weight", "group", type="control", method="tukey"), ValueError,
     "method: 'tukey' compares all pairs"),
    (lambda: zuvarta.anova(PLANT.assign(group="a"), "weight", "group"), ValueError, "group"),
    (lambda: zuvarta.anova(response=[1, 2, 3], group=["a", "b"]), ValueError, "3 and 2 values"),
])
def test_errors_name_the_argument(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_letters_are_the_display_shown():
    # Sizes 200, 200 and 2: the runs display gives B's letter to A and C, which differ; the letters
    # are those of the insert-and-absorb display the report shows, with no conflict left.
    data = pd.read_csv(data_path("tests/cli/data/absorb_200_200_2.csv"))
    result = zuvarta.anova(data, "yield", "variety", method="tukey")
    assert result.json["letters"]["display"] == "insert-and-absorb"
    letters = {label: set(text.replace(" ", "")) for label, text in result.letters.items()}
    assert not letters["A"] & letters["C"]
    assert letters["B"] & letters["A"] and letters["B"] & letters["C"]


def test_version_is_the_command_line_s(cli):
    code, out, _ = cli(["--version"])
    assert code == 0 and out.split() == ["zuvarta", zuvarta.__version__]
