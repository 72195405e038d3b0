#!/usr/bin/env bash
# Checks that the core's includes run downward only. Each directory of the
# core may include the project's headers of the directories listed for it,
# and nothing else of the tree:
#   schema/                        port/ schema/ ovrix/
#   capture/ encoding/ fillers/    port/ schema/ capture/ encoding/ fillers/ ovrix/
#   control/                       port/ schema/ capture/ encoding/ fillers/ control/ ovrix/
# (ovrix/ is include/ovrix/, the ABI). So nothing below control/ reaches
# control/ or a platform, and no core file reaches a host, the consumer
# library or the tools. Prints one line per upward include; exits 1 if any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

below_control="port schema capture encoding fillers ovrix"
declare -A allowed=(
	[schema]="port schema ovrix"
	[capture]="$below_control"
	[encoding]="$below_control"
	[fillers]="$below_control"
	[control]="$below_control control"
)

bad=0
for dir in schema capture encoding fillers control; do
	while IFS=: read -r file line target; do
		top="${target%%/*}"
		[[ "$target" == */* ]] || top="$dir" # a header next to the file
		if [[ " ${allowed[$dir]} " != *" $top "* ]]; then
			echo "$file:$line: includes \"$target\": $dir/ may include only $(printf '%s/ ' ${allowed[$dir]})"
			bad=1
		fi
	done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"/*.h "$dir"/*.cpp 2>/dev/null |
		sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/')
done
if [[ $bad -eq 0 ]]; then
	echo "check-includes: the core's includes run downward"
fi
exit $bad
