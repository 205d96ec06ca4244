#!/usr/bin/env bash
# Builds the tool and opens its window.
#
#   scripts/run.sh [extra cmake -D options...]   e.g. -DVERODE_SERVICE_HOST=host:port
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build "$@"

program=build/src/app/verode
service_host=$(sed -n 's/^VERODE_SERVICE_HOST:STRING=//p' build/CMakeCache.txt)

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "run: the tool is built, but there is no display to open its window on" >&2
    echo "run: (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "run: start it from a desktop session, or under a virtual display:" >&2
    echo "run:     xvfb-run scripts/run.sh        (xvfb-run comes with the Debian package xvfb)" >&2
    exit 1
fi

echo "run: opening the window; it asks the catalogue service at ${service_host:-the configured host}."
echo "run: no catalogue service is bundled with the tool yet: logins and downloads need one"
echo "run: answering there (name another with: scripts/run.sh -DVERODE_SERVICE_HOST=host:port)."
exec "$program"
