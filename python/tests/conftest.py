"""Shared helpers: the command line of the same build (ZUVARTA_CLI, else build/zuvarta of the
repository) run with --json, and the repository's data files. A missing program or data file is a
failure, never a skip."""

import json
import os
import subprocess
from pathlib import Path

import matplotlib
import pytest

matplotlib.use("Agg")

REPOSITORY = Path(__file__).resolve().parents[2]


def data_path(relative):
    path = REPOSITORY / relative
    if not path.is_file():
        pytest.fail(f"data file {path} is missing")
    return path


@pytest.fixture(scope="session")
def cli():
    """Runs the command line: cli(args, input=None) -> (exit status, parsed stdout or text, stderr)."""
    program = Path(os.environ.get("ZUVARTA_CLI", REPOSITORY / "build" / "zuvarta"))
    if not program.is_file():
        pytest.fail(f"the command line {program} is missing (build it, or set ZUVARTA_CLI)")

    def run(args, input=None):
        done = subprocess.run([str(program), *map(str, args)], input=input, capture_output=True, text=True,
                              cwd=REPOSITORY, timeout=300)
        out = done.stdout
        if "--json" in args and out.strip():
            out = json.loads(out)
        return done.returncode, out, done.stderr

    return run
