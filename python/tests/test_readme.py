"""The Python examples of README.md print what the README shows: every ```python block followed by
a ```text block is run (from a directory where data/ is the repository's) and its output compared."""

import contextlib
import io
import re

import matplotlib.pyplot as plt

from conftest import REPOSITORY, data_path


def examples():
    text = data_path("README.md").read_text(encoding="utf-8")
    return re.findall(r"```python\n(.*?)```\n\n```text\n(.*?)```", text, flags=re.S)


def test_python_examples_print_what_the_readme_shows(tmp_path, monkeypatch):
    found = examples()
    # As many as the README held when this test was written: a change in their number is
    # deliberate, not a pattern that silently stopped matching.
    assert len(found) == 2
    (tmp_path / "data").symlink_to(REPOSITORY / "data")
    monkeypatch.chdir(tmp_path)
    for code, expected in found:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "README.md", "exec"), {})
        assert out.getvalue() == expected, code
    plt.close("all")
    # The first example saves its plot; the README shows that picture.
    assert (tmp_path / "plant_growth.png").stat().st_size > 0
    assert data_path("docs/images/plant_growth_python.png").stat().st_size > 0
