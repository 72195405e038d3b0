#!/usr/bin/env bash
# Checks that the tree's includes run downward. Each directory may include the
# project's headers of the places listed for it here, and nothing else of the
# tree; a place is a directory (capture) or one file of one (capture/records.h).
# This table is the one statement of the layers (README: Layout):
#
#   ovrix/ (include/ovrix/, the ABI) and port/types.h    the bottom
#   schema/      constant tables: the ABI, the port's fixed-width types and the
#                machine the core is built for (port/target.h) only
#   capture/records.h  the capture records, which the writer and the fillers read
#   encoding/    the parameter writer, user copies, snap length, sockets, iovecs,
#                the conversions and the filler table
#   fillers/     one source per filler group
#   capture/     the ring protocol, the engine, the drop policy and the probes,
#                above the fillers they call
#   control/     devices, registry, mapping, commands, tracepoints, load/unload
#   port/        the kernel's services, which every layer of the core may call
#
# The one loop: encoding/'s filler table (filler_table.cpp, table_fillers.cpp)
# names every filler, so encoding/ may include fillers/fillers.h (their
# declarations) and fillers/fillers.def (their list); nothing else of
# encoding/ reaches fillers/. The table is the writer's partner: the engine
# finds a filler through it and every filler writes through the writer.
#
# Outside the core: the consumer library sees only the ABI and the schema;
# the tools see the consumer library; tools/sim/ (the demo, the model's
# device and the schema listing with its fillers) also sees the model and the
# core. The model and the Linux glue implement the port and call the module's
# entry points (control/host.h); the model also checks each push of a filler
# against its event's row (encoding/ppm_events.h), and the glue reports the
# module's versions (control/module_info.h).
#
# Prints one line per include that breaks the table; exits 1 if any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

core_below_control="port schema capture encoding fillers ovrix"
declare -A allowed=(
	[schema]="port/types.h port/target.h schema ovrix"
	[encoding]="port schema ovrix capture/records.h encoding fillers/fillers.h fillers/fillers.def"
	[fillers]="port schema ovrix capture/records.h encoding fillers"
	[capture]="$core_below_control"
	[control]="$core_below_control control"
	[consumer]="ovrix schema consumer"
	[tools]="ovrix schema port/types.h consumer tools"
	[tools/sim]="ovrix schema port consumer tools tools/sim capture encoding fillers control platform"
	[platform/sim]="port ovrix platform control/host.h encoding/ppm_events.h"
	[platform/linux]="port ovrix platform control/host.h control/module_info.h"
)
# Files of encoding/ that may include fillers/ (the filler table).
filler_table_files=" encoding/filler_table.cpp encoding/table_fillers.cpp "
# Headers of capture/ that sit below the writer: they may include only these.
declare -A allowed_file=(
	[capture/records.h]="port ovrix"
)

bad=0
report() { # FILE LINE TARGET PLACES
	echo "$1:$2: includes \"$3\": $4"
	bad=1
}

for dir in "${!allowed[@]}"; do
	while IFS=: read -r file line target; do
		if [[ "$target" != */* ]]; then
			continue # a header next to the file
		fi
		places="${allowed[$dir]}"
		[[ -n "${allowed_file[$file]:-}" ]] && places="${allowed_file[$file]}"
		top="${target%%/*}"
		[[ "$target" == tools/sim/* ]] && top=tools/sim
		ok=0
		for p in $places; do
			if [[ "$p" == */*.* ]]; then
				[[ "$target" == "$p" ]] && ok=1
			elif [[ "$top" == "$p" ]]; then
				ok=1
			fi
		done
		why="$dir/ may include only $places"
		# fillers/ from encoding/: only in the filler table's files.
		if ((ok)) && [[ "$dir" == encoding && "$top" == fillers && "$filler_table_files" != *" $file "* ]]; then
			ok=0
			why="encoding/ reaches fillers/ only in the filler table:$filler_table_files"
		fi
		((ok)) || report "$file" "$line" "$target" "$why"
	done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"/*.h "$dir"/*.c "$dir"/*.cpp "$dir"/*.def 2>/dev/null |
		sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/')
done
if [[ $bad -eq 0 ]]; then
	echo "check-includes: every include runs downward (schema, capture/records.h, encoding, fillers, capture, control; consumer, tools)"
fi
exit $bad
