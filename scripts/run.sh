#!/usr/bin/env bash
# Installs dependencies, builds the release configuration and starts Vexo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release
if [ -x build/release/src/shell/vexo ]; then
  exec build/release/src/shell/vexo "$@"
fi
echo "Built. The application executable does not exist yet; build/release/tools/config_check/vexo-config-check"
echo "prepares and prints the data directory (set VEXO_DATA_DIR to try it on a scratch folder)."
