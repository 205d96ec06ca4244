#!/usr/bin/env bash
# scripts/run.sh against the three states of its port: free (it starts the
# demo service and stops it after the window), held by our service (it opens
# the window against that one), held by another program (it says so and
# stops, without a window). The build folder it is given holds the real
# service and a stand-in window that notes that it was opened.
#
#   run_script_test.sh SOURCE_DIR VERODE_SERVICE_BINARY
set -uo pipefail

source_dir=$1
real_service=$(realpath "$2")

command -v perl >/dev/null || { echo "SKIP: perl is not installed"; exit 77; }

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$scratch"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL [$case]: $*" >&2; failed=1; }

free_port() {
    perl -MIO::Socket::INET -e \
        'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_listening() {
    for _ in $(seq 100); do listening "$1" && return 0; sleep 0.1; done
    return 1
}

# A program that answers every request, but not as the catalogue service.
start_foreign() {
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0],
                                      Listen => 5, ReuseAddr => 1) or die "bind: $!";
        while (my $c = $s->accept) {
            <$c>;
            print $c "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nsomething else\n";
            close $c;
        }' "$1" &
    pids+=($!)
    wait_listening "$1"
}

start_ours() {
    "$real_service" demo --db "$scratch/ours.db" --hash-cost 1 >/dev/null
    "$real_service" serve --db "$scratch/ours.db" --port "$1" --quiet >/dev/null 2>&1 &
    pids+=($!)
    wait_listening "$1"
}

# A build folder as run.sh expects one, up to date, with the window replaced.
make_build() {
    local build=$1 port=$2
    mkdir -p "$build/src/app" "$build/service" "$build/demo"
    echo "VERODE_SERVICE_HOST:STRING=127.0.0.1:$port" >"$build/CMakeCache.txt"
    ln -s "$real_service" "$build/service/verode-service"
    "$real_service" demo --db "$build/demo/verode-demo.db" --hash-cost 1 >/dev/null
    cat >"$build/src/app/verode" <<SCRIPT
#!/usr/bin/env bash
# Notes whether the service run.sh points at answers while the window is open.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo opened-with-service >"$build/window-opened"
else
    echo opened-without-service >"$build/window-opened"
fi
SCRIPT
    chmod +x "$build/src/app/verode"
    touch "$build/run.sh.stamp"
}

cases=(
    # name       port holder  run.sh status  window                 message
    "free        none         0              opened-with-service    catalogue service with demo data"
    "ours        ours         0              opened-with-service    already answers"
    "foreign     foreign      1              -                      not the catalogue service"
)
for row in "${cases[@]}"; do
    read -r case holder want_status want_window message <<<"$row"
    port=$(free_port)
    build=$scratch/$case
    make_build "$build" "$port"
    case $holder in
        ours) start_ours "$port" || fail "our service did not start" ;;
        foreign) start_foreign "$port" || fail "the other program did not start" ;;
    esac

    status=0
    DISPLAY=:99 VERODE_BUILD_DIR=$build timeout 60 "$source_dir/scripts/run.sh" \
        >"$build/out" 2>"$build/err" || status=$?
    [[ $status -eq $want_status ]] || fail "run.sh ended with $status, expected $want_status"
    grep -q "$message" "$build/err" || fail "run.sh did not say '$message'"
    window=$(cat "$build/window-opened" 2>/dev/null || echo -)
    [[ $window == "$want_window" ]] || fail "window: $window, expected $want_window"
    if [[ $holder == none ]] && listening "$port"; then
        fail "the service run.sh started still runs after the window closed"
    fi
    if [[ $failed -ne 0 ]]; then
        cat "$build/err" >&2
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    pids=()
done
exit "$failed"
