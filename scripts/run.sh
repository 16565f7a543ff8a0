#!/usr/bin/env bash
# Installs dependencies, builds the release configuration and starts Vexo. The local server listens on
# 127.0.0.1:27895 (VEXO_PORT chooses another port); Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release
echo "Starting Vexo on http://localhost:${VEXO_PORT:-27895} (data directory: ${VEXO_DATA_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/Vexo})"
exec build/release/src/shell/vexo "$@"
