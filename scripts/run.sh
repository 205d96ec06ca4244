#!/usr/bin/env bash
# Sets everything up and runs the tool.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build

echo "The libraries are built, but the window does not exist yet: there is nothing to run." >&2
echo "Run scripts/test.sh to exercise what exists." >&2
exit 1
