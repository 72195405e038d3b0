#!/usr/bin/env bash
# Builds the ovrix program (installing what it needs) and runs it with the
# given arguments, e.g. `scripts/run.sh demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ovrix >/dev/null
exec ./build/default/ovrix "$@"
