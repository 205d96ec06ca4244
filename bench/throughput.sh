#!/usr/bin/env bash
# End-to-end throughput: the batch program over 10,000 and 100,000 ISBNs
# against the reference catalogue service on loopback, beside curl making the
# same requests, one connection each, in the same run. Prints our time over
# curl's and the peak resident memory of the batch program for each size.
#
#   bench/throughput.sh [SIZES...]        default: 10000 100000
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build >/dev/null
for p in curl time; do
    if ! command -v "$p" >/dev/null && [[ ! -x /usr/bin/$p ]]; then
        sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
        "${sudo[@]}" apt-get install -y -q "$p" >/dev/null
    fi
done

sizes=("$@")
((${#sizes[@]} > 0)) || sizes=(10000 100000)

work=$(mktemp -d)
service_pid=
cleanup() {
    [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
build/service/verode-service demo --db "$work/bench.db" --hash-cost 1 >/dev/null
build/service/verode-service serve --db "$work/bench.db" --bind 127.0.0.1 --port "$port" \
    --anonymous-daily 100000000 --threads 4 --quiet >/dev/null 2>&1 &
service_pid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
base="http://127.0.0.1:$port/VeRode.asp?"

# Books the demo catalogue holds, so that every line is one request and no
# line falls through to the OPAC.
held=(9787536692930 9787020009138 9787506365437 9787020022205 9787530212004 9787040612349
      9787503726231 9787503717444)

printf '%-8s %12s %12s %8s %14s\n' ISBNs "ours (s)" "curl (s)" ratio "peak RSS (KB)"
for n in "${sizes[@]}"; do
    list=$work/list-$n.txt
    urls=$work/urls-$n.txt
    {
        echo "url = \"${base}fun=ver\""
        for ((i = 0; i < n; i++)); do
            isbn=${held[i % ${#held[@]}]}
            echo "$isbn" >>"$list"
            echo "url = \"${base}fun=isbn&code=&pass=&db=0&isbn=$isbn\""
        done
        echo "url = \"${base}fun=finish&code=wudcjt41_zwkz&n1=$n&n2=$n&n3=$n\""
    } >"$urls"

    /usr/bin/time -f '%e %M' -o "$work/ours-$n" \
        build/src/batch/verode-batch --keep-repeats --service "127.0.0.1:$port" \
        --opac 127.0.0.1:9 "$list" >/dev/null 2>"$work/ours-$n.err" ||
        { cat "$work/ours-$n.err" >&2; exit 1; }
    /usr/bin/time -f '%e %M' -o "$work/curl-$n" \
        curl -s -K "$urls" -H 'Connection: close' >/dev/null
    read -r ours_s ours_kb <"$work/ours-$n"
    read -r curl_s _ <"$work/curl-$n"
    ratio=$(awk -v a="$ours_s" -v b="$curl_s" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
    printf '%-8s %12s %12s %8s %14s\n' "$n" "$ours_s" "$curl_s" "$ratio" "$ours_kb"
done
