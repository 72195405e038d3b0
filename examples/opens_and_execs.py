#!/usr/bin/env python3
# The paths of all opens and every execve's arguments, from JSON lines
# (ovrix vm --json, dump --json or read --json) on stdin; no schema needed.
import json, sys
for line in sys.stdin:
    ev = json.loads(line)
    if ev["kind"] != "event" or ev["dir"] != "exit":
        continue
    if ev["name"] in ("open", "openat", "openat2", "creat"):
        print("open", ev["params"]["name"], ev.get("errno", "ok"))
    elif ev["name"] in ("execve", "execveat"):
        print("execve", ev["params"]["exe"], ev["params"]["args"])
