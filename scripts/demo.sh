#!/usr/bin/env bash
# Set-up and the main job: builds, then runs the demonstration analysis.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/zuvarta demo
