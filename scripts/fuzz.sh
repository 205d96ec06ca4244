#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs one.
#
#   scripts/fuzz.sh TARGET [SECONDS]     e.g. scripts/fuzz.sh fuzz_opac_page 600
#   scripts/fuzz.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(fuzz_isbn13 fuzz_record_builder fuzz_opac_page fuzz_marc_title fuzz_service_request
         fuzz_record_import fuzz_request_head)
if [[ ${1:-} == --list || $# -eq 0 ]]; then
    printf '%s\n' "${targets[@]}"
    exit 0
fi
target=$1
seconds=${2:-60}

for p in clang libclang-rt-14-dev; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
        "${sudo[@]}" apt-get update -q
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q clang libclang-rt-14-dev
        break
    fi
done

if [[ ! -f build-fuzz/CMakeCache.txt ]]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVERODE_FUZZ=ON -DBUILD_TESTING=OFF \
        -DVERODE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build-fuzz -j"$(nproc)" --target "$target"

# Seeds come from the test fixtures; what the fuzzer finds stays in the corpus.
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus"
case $target in
    fuzz_isbn13) printf '978-7-5037-1744-4' >"$corpus/seed-isbn13"
                 printf ' 7503717440 ' >"$corpus/seed-isbn10" ;;
    fuzz_record_builder) cp tests/fixtures/marc/*.lines "$corpus/" ;;
    fuzz_opac_page) cp tests/fixtures/opac/*.html "$corpus/" ;;
    fuzz_marc_title) cp tests/fixtures/marc/*.mrc "$corpus/" ;;
    fuzz_service_request)
        printf '/VeRode.asp?fun=isbn&code=demo&pass=demo1234&db=0&isbn=9787536692930' >"$corpus/seed-isbn"
        printf '/VeRode.asp?fun=login&code=demo&pass=demo1234' >"$corpus/seed-login"
        printf '/VeRode.asp?fun=finish&code=wudcjt41_zwkz&n1=3&n2=2&n3=2' >"$corpus/seed-finish"
        printf '/VeRode.asp?fun=ver' >"$corpus/seed-ver" ;;
    fuzz_record_import)
        cp tests/fixtures/service/cnmarc-samples.iso "$corpus/"
        if command -v yaz-marcdump >/dev/null; then
            yaz-marcdump -i marc -o marcxml -f GBK -t UTF-8 tests/fixtures/service/cnmarc-samples.iso \
                >"$corpus/seed-marcxml.xml"
            yaz-marcdump -i marc -o marc -f GBK -t UTF-8 -l 9=97 \
                tests/fixtures/service/cnmarc-samples.iso >"$corpus/seed-utf8.iso"
        fi ;;
    fuzz_request_head)
        # Five bytes of limits, chunk sizes and trust come before the head.
        printf '\0\0\0\0\0GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: a\r\n\r\n' >"$corpus/seed-plain"
        printf '\0\0\0\0\2GET / HTTP/1.1\r\nX-Forwarded-For: 203.0.113.9, ::ffff:10.0.0.2\r\n\r\n' \
            >"$corpus/seed-forwarded"
        printf '\0\0\0\0\0POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET / HTTP/1.1\r\n\r\n' \
            >"$corpus/seed-pipelined" ;;
esac
exec "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
