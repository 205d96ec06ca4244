#!/usr/bin/env bash
# Sets everything up, starts the bundled catalogue service on loopback with
# its demo data, and opens the tool's window against it. The service stops
# when the window closes.
#
#   scripts/run.sh [extra cmake -D options...]   e.g. -DVERODE_SERVICE_HOST=host:port
#
# VERODE_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VERODE_BUILD_DIR:-build}
window=$build/src/app/verode
batch=$build/src/batch/verode-batch
service=$build/service/verode-service
demo_db=$build/demo/verode-demo.db
stamp=$build/run.sh.stamp

say() { echo "run: $*" >&2; }

# Checking the packages and asking the build tool costs seconds on every
# start; when no source, CMake or packaging file changed since the last good
# build, the programs are current and the window can open at once.
up_to_date() {
    [[ $# -eq 0 && -f $stamp && -x $window && -x $service && -f $build/CMakeCache.txt ]] || return 1
    [[ -z $(find src service cmake dist tests/fixtures/service CMakeLists.txt \
        -newer "$stamp" -print -quit 2>/dev/null) ]]
}
if ! up_to_date "$@"; then
    scripts/setup.sh "$build" "$@"
    touch "$stamp"
fi

host=$(sed -n 's/^VERODE_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")

local_service=false
case $host in
    127.0.0.1:* | localhost:*) local_service=true ;;
esac
port=${host##*:}

# Succeeds when something accepts connections on the port, and prints the
# body of its answer to the service's version request (nothing from a program
# that does not answer in time).
probe() {
    local status=0
    timeout 3 bash -c '
        exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
        printf "GET /VeRode.asp?fun=ver HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" >&3
        sed -n "/^\r\{0,1\}$/,\$p" <&3 | tail -n +2' probe "$1" 2>/dev/null || status=$?
    ((status != 1))
}
is_our_service() { [[ $1 =~ ^\[OK\][0-9]+\.[0-9]+ ]]; }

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
    if answer=$(probe "$port"); then
        if ! is_our_service "$answer"; then
            say "port $port on this machine is taken by a program that is not the catalogue service;"
            say "stop that program, or choose another port: scripts/run.sh -DVERODE_SERVICE_HOST=127.0.0.1:PORT"
            exit 1
        fi
        say "a catalogue service already answers at http://$host/VeRode.asp; using it"
    else
        "$service" serve --db "$demo_db" --port "$port" --quiet &
        service_pid=$!
        trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
        ready=false
        for _ in $(seq 50); do
            if ! kill -0 "$service_pid" 2>/dev/null; then
                break
            fi
            if answer=$(probe "$port") && is_our_service "$answer"; then
                ready=true
                break
            fi
            sleep 0.1
        done
        if ! $ready || ! kill -0 "$service_pid" 2>/dev/null; then
            say "the catalogue service did not start on port $port (see its messages above)"
            exit 1
        fi
        say "catalogue service with demo data at http://$host/VeRode.asp"
    fi
    say "try: log in as demo / demo1234, choose docs/demo-books.txt, start the download"
else
    say "opening the window against the catalogue service at $host"
fi

"$window"
