#!/usr/bin/env bash
# Builds the ovrix program (installing what it needs) and runs it with the
# given arguments, e.g. `scripts/run.sh vm -- ls /` or `scripts/run.sh demo`.
# Only the program's own output goes to stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
if ! log="$(cmake --preset default 2>&1 && cmake --build --preset default -j "$(nproc)" --target ovrix 2>&1)"; then
	printf '%s\n' "$log" >&2
	echo "run.sh: building ovrix failed" >&2
	exit 1
fi
exec ./build/default/ovrix "$@"
