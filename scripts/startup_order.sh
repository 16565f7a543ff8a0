#!/usr/bin/env bash
# Lists the functions of vexo that an idle headless server runs (start-up, then a few seconds idle) as the
# section order of the release link (src/shell/startup_order.txt): kept next to each other in the program,
# they share a few pages instead of touching most of its code. Rerun after large changes to start-up:
#   scripts/startup_order.sh build/release/src/shell/vexo
# A stale list costs only memory, never correctness. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="$(realpath "${1:?usage: $0 <vexo executable>}")"
out=src/shell/startup_order.txt
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))
export VEXO_HEADLESS=1 VEXO_PORT="$port" VEXO_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/xdg-config"
export VEXO_RELEASE_URL=http://127.0.0.1:9/releases
unset DISPLAY WAYLAND_DISPLAY
healthy() {
  for _ in $(seq 1 300); do
    curl -fs "http://127.0.0.1:$port/health" >/dev/null && return 0
    sleep 0.5
  done
  echo "vexo did not become healthy" >&2
  return 1
}

# A first run creates the data directory, so the measured one is the usual start on an existing one.
(cd "$work" && exec "$exe" >/dev/null 2>&1) &
pid=$!
healthy
kill -TERM "$pid" && wait "$pid" || true

(cd "$work" && exec valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.out" "$exe" \
  >/dev/null 2>"$work/valgrind.log") &
pid=$!
healthy
sleep 5
callgrind_control -d "$pid" >/dev/null 2>&1
kill -TERM "$pid" && wait "$pid" || true

# Functions with cost inside the executable, as the sections -ffunction-sections gives them (static
# initialisers and main go to .text.startup). A section is named after one of the symbols at its address (a
# complete-object constructor is an alias of the base-object one, whose name the section has), so every alias
# is listed.
nm --defined-only "$exe" >"$work/symbols"
python3 - "$work/cg.out.1" "$(basename "$exe")" "$work/symbols" >"$out" <<'PY'
import collections, re, sys
at, aliases = {}, collections.defaultdict(set)
for line in open(sys.argv[3]):
    fields = line.split()
    if len(fields) == 3 and fields[1] in "tTwW":
        at[fields[2]] = fields[0]
        aliases[fields[0]].add(fields[2])
names, objects, current, found = {}, {}, None, set()
for line in open(sys.argv[1]):
    m = re.match(r"^(c?fn|c?ob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
    if not m:
        continue
    kind, key, name = m.groups()
    table = objects if kind.endswith("ob") else names
    if name:
        table[key] = name
    if kind == "ob":
        current = objects.get(key, "")
    elif kind == "fn" and current.endswith("/" + sys.argv[2]) and not names[key].startswith(("0x", "(")):
        found.add(names[key])
found |= {alias for name in found for alias in aliases.get(at.get(name), ())}
for name in sorted(found):
    print(f".text.startup.{name}" if name.startswith("_GLOBAL__") or name == "main" else f".text.{name}")
PY
echo "$(wc -l <"$out") functions in $out"
