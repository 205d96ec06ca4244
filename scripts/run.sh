#!/usr/bin/env bash
# Sets everything up, starts the bundled catalogue service on loopback with
# its demo data, and opens the tool's window against it. The service stops
# when the window closes.
#
#   scripts/run.sh [extra cmake -D options...]   e.g. -DVERODE_SERVICE_HOST=host:port
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build "$@"

window=build/src/app/verode
batch=build/src/batch/verode-batch
service=build/service/verode-service
demo_db=build/demo/verode-demo.db
host=$(sed -n 's/^VERODE_SERVICE_HOST:STRING=//p' build/CMakeCache.txt)

say() { echo "run: $*" >&2; }

local_service=false
case $host in
    127.0.0.1:* | localhost:*) local_service=true ;;
esac
port=${host##*:}

if $local_service && [[ ! -f $demo_db ]]; then
    mkdir -p "$(dirname "$demo_db")"
    "$service" demo --db "$demo_db" >/dev/null
    say "created the demo catalogue $demo_db (account: demo / demo1234)"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    say "the tool is built, but there is no display to open its window on."
    say "Run it from a desktop session, or under a virtual display (package xvfb):"
    say "    xvfb-run scripts/run.sh"
    say "Or use the batch program on a terminal against the same demo service:"
    say "    $service serve --db $demo_db &"
    say "    $batch docs/demo-books.txt        # writes docs/demo-books_ok.txt and _not.txt"
    exit 1
fi

if $local_service; then
    "$service" serve --db "$demo_db" --port "$port" --quiet &
    service_pid=$!
    trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        if ! kill -0 "$service_pid" 2>/dev/null; then
            say "the catalogue service did not start (is port $port taken?)"
            exit 1
        fi
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    say "catalogue service with demo data at http://$host/VeRode.asp"
    say "try: log in as demo / demo1234, choose docs/demo-books.txt, start the download"
else
    say "opening the window against the catalogue service at $host"
fi

"$window"
