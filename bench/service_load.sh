#!/usr/bin/env bash
# Load on the catalogue service: requests per second and 99th-percentile
# latency of `isbn` answers with records, under wrk (2 threads x 32
# connections), keep-alive and with `Connection: close`, for
#   - nginx serving a static file of the same bytes (the yardstick),
#   - one service on SQLite,
#   - one and two services on PostgreSQL (skipped when PostgreSQL is not
#     installed),
# each case in turn, ROUNDS times over (the median is printed), everything
# in a temporary folder on 127.0.0.1. Two services listen on two ports; wrk
# then runs twice at once, 1 thread x 16 connections against each, and the
# rates add up.
#
#   bench/service_load.sh            DURATION=5 ROUNDS=3 by default
#   SERVICE=path/to/verode-service   another build (PG=0 leaves PostgreSQL out)
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${DURATION:-5}
rounds=${ROUNDS:-3}
service=${SERVICE:-build/service/verode-service}
[[ -x $service ]] || cmake --build build -j2 --target verode-service >/dev/null
for program in wrk nginx curl; do
    command -v "$program" >/dev/null || { echo "needs $program" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
pg_ctl=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n $pg_ctl ]]; then
        $pg_as "$pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

. bench/loopback_ports.sh

# serve DB: starts one service on DB; its port in $served. Not to be called
# in $(...): the pid must reach the cleanup's list, or the service outlives
# the run.
serve() {
    local port
    port=$(free_port)
    "$service" serve --db "$1" --port "$port" --anonymous-daily 2147483647 --quiet \
        >/dev/null 2>&1 &
    pids+=($!)
    wait_port "$port"
    served=$port
}

target="/VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=9787536692930"

"$service" demo --db "$work/demo.db" --hash-cost 1 >/dev/null
serve "$work/demo.db"
sqlite_port=$served
ports_sqlite1=$sqlite_port

# The same answer as a static file under nginx.
curl -sf "http://127.0.0.1:$sqlite_port$target" -o "$work/answer"
nginx_port=$(free_port)
mkdir -p "$work/nginx/html"
cp "$work/answer" "$work/nginx/html/VeRode.asp"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx/html;
        location = /VeRode.asp { default_type "text/plain; charset=GBK"; }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$nginx_port"

cases=(nginx sqlite1)
# PostgreSQL as the tests start it: a private cluster, trust, loopback only.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
if [[ ${PG:-1} == 1 && -n $pg_bin && -x $pg_bin/initdb ]]; then
    pg_as=
    [[ $(id -u) -eq 0 ]] && pg_as="runuser -u postgres --"
    mkdir -p "$work/pg"
    chown -R postgres "$work/pg" 2>/dev/null || true
    pg_port=$(free_port)
    $pg_as "$pg_bin/initdb" -D "$work/pg/data" -A trust -U postgres -E UTF8 --locale=C \
        >"$work/pg/initdb.log" 2>&1
    pg_ctl=$pg_bin/pg_ctl
    $pg_as "$pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 60 \
        -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1 -c max_connections=200" \
        start >/dev/null
    "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres bench
    pg_uri="postgresql://postgres@127.0.0.1:$pg_port/bench"
    "$service" demo --db "$pg_uri" --hash-cost 1 >/dev/null
    serve "$pg_uri"
    ports_pg1=$served
    serve "$pg_uri"
    ports_pg2="$ports_pg1 $served"
    cases+=(pg1 pg2)
elif [[ ${PG:-1} == 1 ]]; then
    echo "PostgreSQL not installed: its cases are left out" >&2
fi

# wrk's figures as "rps p99ms".
read_wrk() {
    awk '/Requests\/sec:/ { rps = $2 }
         $1 == "99%" { v = $2; unit = v; gsub(/[0-9.]/, "", unit); sub(/[a-z]+$/, "", v)
                       ms = (unit == "us") ? v / 1000 : (unit == "s") ? v * 1000 : v }
         END { printf "%.0f %.2f\n", rps, ms }' "$1"
}

# run CASE PATTERN ROUND: one wrk run (two at once for two services).
run() {
    local name=$1 pattern=$2 round=$3 ports header=()
    [[ $pattern == close ]] && header=(-H "Connection: close")
    case $name in
        nginx) ports=$nginx_port ;;
        sqlite1) ports=$ports_sqlite1 ;;
        pg1) ports=$ports_pg1 ;;
        pg2) ports=$ports_pg2 ;;
    esac
    local -a list=($ports) outs=() waits=()
    local threads=2 connections=32
    if ((${#list[@]} == 2)); then threads=1 connections=16; fi
    for port in "${list[@]}"; do
        local out=$work/wrk-$name-$pattern-$round-$port
        wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "${header[@]}" \
            "http://127.0.0.1:$port$target" >"$out" 2>&1 &
        waits+=($!)
        outs+=("$out")
    done
    wait "${waits[@]}"
    local rps=0 p99=0
    for out in "${outs[@]}"; do
        read -r r p < <(read_wrk "$out")
        rps=$((rps + r))
        p99=$(awk -v a="$p99" -v b="$p" 'BEGIN { print (b > a) ? b : a }')
    done
    echo "$name $pattern $rps $p99" >>"$work/results"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2
for ((round = 1; round <= rounds; round++)); do
    for pattern in keep-alive close; do
        for name in "${cases[@]}"; do
            run "$name" "$pattern" "$round"
        done
    done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# Medians, and each service's rate as a share of nginx's on the same pattern.
python3 - "$work/results" "$rounds" <<'PY'
import sys, statistics
rows = [l.split() for l in open(sys.argv[1])]
med = {}
for name, pattern, rps, p99 in rows:
    med.setdefault((name, pattern), []).append((int(rps), float(p99)))
order = ["nginx", "sqlite1", "pg1", "pg2"]
label = {"nginx": "nginx (static file)", "sqlite1": "service, SQLite",
         "pg1": "service, PostgreSQL", "pg2": "2 services, PostgreSQL"}
print(f"median of {sys.argv[2]} runs; wrk 2 threads x 32 connections")
print(f"{'':24} {'pattern':11} {'rps':>8} {'p99 ms':>8} {'of nginx':>9}")
for pattern in ["keep-alive", "close"]:
    base = statistics.median(r for r, _ in med[("nginx", pattern)])
    for name in order:
        if (name, pattern) not in med:
            continue
        rps = statistics.median(r for r, _ in med[(name, pattern)])
        p99 = statistics.median(p for _, p in med[(name, pattern)])
        print(f"{label[name]:24} {pattern:11} {rps:8.0f} {p99:8.2f} {rps / base:8.0%}")
PY
