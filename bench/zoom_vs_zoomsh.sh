#!/usr/bin/env bash
# The Z39.50 source at full speed: verode-batch --source against Zebra on
# loopback, 1,000 ISBNs that the catalogue service (verode-service on an
# empty store, answering each with the empty "[OK]") sends to the target,
# beside zoomsh asking Zebra the same searches over one connection and
# fetching the same records (the floor: YAZ alone, no service, no files).
# Rounds alternate the two, ROUNDS pairs; ISBNs per second of each round,
# the medians and their ratio are printed. Everything runs in a temporary
# folder on 127.0.0.1, Zebra configured as the tests configure it
# (tests/fixtures/zebra).
#
#   bench/zoom_vs_zoomsh.sh          BOOKS=1000 ROUNDS=3 by default
#   WRAP="strace -f -c -o FILE"      run verode-batch under a profiler
set -euo pipefail
cd "$(dirname "$0")/.."

books=${BOOKS:-1000}
rounds=${ROUNDS:-3}
batch=${BATCH:-build/src/batch/verode-batch}
service=${SERVICE:-build/service/verode-service}
[[ -x $batch ]] || cmake --build build -j2 --target verode-batch >/dev/null
[[ -x $service ]] || cmake --build build -j2 --target verode-service >/dev/null
for program in zebraidx zebrasrv zoomsh python3; do
    command -v "$program" >/dev/null || { echo "needs $program (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

. bench/loopback_ports.sh

# BOOKS CNMARC records (ISO 2709, GBK), 010 $a in turn a hyphenated ISBN-10,
# a plain ISBN-13 and a hyphenated ISBN-13; the list names every book by its
# ISBN-13, the zoomsh commands ask for both forms, as the source does.
python3 - "$books" "$work" <<'PY'
import sys

count, work = int(sys.argv[1]), sys.argv[2]

def check13(twelve):
    total = sum((1 if i % 2 == 0 else 3) * int(d) for i, d in enumerate(twelve))
    return twelve + str((10 - total % 10) % 10)

def check10(nine):
    total = sum((10 - i) * int(d) for i, d in enumerate(nine))
    r = (11 - total % 11) % 11
    return nine + ("X" if r == 10 else str(r))

def field(data):
    return data.encode("gbk") + b"\x1e"

def record(fields):
    directory, body = b"", b""
    for tag, data in fields:
        directory += b"%s%04d%05d" % (tag, len(data), len(body))
        body += data
    base = 24 + len(directory) + 1
    length = base + len(body) + 1
    leader = b"%05dnam0 22%05d   450 " % (length, base)
    return leader + directory + b"\x1e" + body + b"\x1d"

records, lines, commands = [], [], ["set preferredRecordSyntax unimarc"]
for n in range(count):
    nine = "7900%05d" % n
    isbn10, isbn13 = check10(nine), check13("978" + nine)
    written = [f"{isbn10[0]}-{isbn10[1:5]}-{isbn10[5:9]}-{isbn10[9]}", isbn13,
               f"978-{isbn13[3]}-{isbn13[4:8]}-{isbn13[8:12]}-{isbn13[12]}"][n % 3]
    records.append(record([
        (b"001", field("bench%06d" % n)),
        (b"010", field("  \x1fa" + written + "\x1fdCNY20.00")),
        (b"100", field("  \x1fa20261218d2026    em y0chiy50      ea")),
        (b"200", field("1 \x1fa测试图书第%d册\x1ff编者%d" % (n, n))),
        (b"210", field("  \x1fa北京\x1fc测试出版社\x1fd2026")),
    ]))
    lines.append(isbn13)
    commands.append(f"search @or @attr 1=7 {isbn13} @attr 1=7 {isbn10}")
    commands.append("show 0 10 raw")
commands.append("quit")
open(f"{work}/records.mrc", "wb").write(b"".join(records))
open(f"{work}/books.txt", "w").write("".join(line + "\r\n" for line in lines))
open(f"{work}/zoomsh.txt", "w").write("".join(c + "\n" for c in commands))
PY

# Zebra as the tests run it.
mkdir -p "$work/zebra/register" "$work/zebra/tmp"
cp tests/fixtures/zebra/* "$work/zebra/"
mv "$work/records.mrc" "$work/zebra/"
(cd "$work/zebra" && zebraidx -c zebra.cfg -d Books update records.mrc >index.log 2>&1)
zebra_port=$(free_port)
(cd "$work/zebra" && exec zebrasrv -v fatal,warn -f yazserver.xml "tcp:127.0.0.1:$zebra_port" \
    >server.log 2>&1) &
pids+=($!)
wait_port "$zebra_port"

# A service that holds nothing: every ISBN gets the empty "[OK]".
"$service" demo --db "$work/empty.db" --hash-cost 1 >/dev/null
service_port=$(free_port)
"$service" serve --db "$work/empty.db" --port "$service_port" --anonymous-daily 2147483647 \
    --quiet >/dev/null 2>&1 &
pids+=($!)
wait_port "$service_port"
dead_port=$(free_port)

now() { date +%s.%N; }

# Each prints its seconds; the round checks that it got every book's record.
run_batch() {
    local start end
    start=$(now)
    ${WRAP:-} "$batch" --service "127.0.0.1:$service_port" --opac "127.0.0.1:$dead_port" \
        --failure-pause 0 --source "z3950://127.0.0.1:$zebra_port/Books" \
        "$work/books.txt" >"$work/batch.out" 2>"$work/batch.err"
    end=$(now)
    echo "$end - $start" | bc -l
}

run_zoomsh() {
    local start end
    start=$(now)
    zoomsh -e "connect 127.0.0.1:$zebra_port/Books" <"$work/zoomsh.txt" >"$work/zoomsh.out" 2>&1
    end=$(now)
    echo "$end - $start" | bc -l
}

batch_rates=()
zoomsh_rates=()
for round in $(seq "$rounds"); do
    seconds=$(run_batch)
    held=$(grep -c $'\x1d' "$work/books_ok.txt" || true)
    [[ $held == "$books" ]] || { echo "verode-batch wrote $held records of $books" >&2; exit 1; }
    batch_rates+=("$(echo "$books / $seconds" | bc -l)")
    seconds=$(run_zoomsh)
    got=$(grep -c $'\x1d' "$work/zoomsh.out" || true)
    [[ $got == "$books" ]] || { echo "zoomsh got $got records of $books" >&2; exit 1; }
    zoomsh_rates+=("$(echo "$books / $seconds" | bc -l)")
    printf 'round %d: verode-batch %7.1f ISBN/s   zoomsh %7.1f ISBN/s\n' \
        "$round" "${batch_rates[-1]}" "${zoomsh_rates[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
batch_median=$(median "${batch_rates[@]}")
zoomsh_median=$(median "${zoomsh_rates[@]}")
printf 'median:  verode-batch %7.1f ISBN/s   zoomsh %7.1f ISBN/s   ratio %.2f\n' \
    "$batch_median" "$zoomsh_median" "$(echo "$batch_median / $zoomsh_median" | bc -l)"
