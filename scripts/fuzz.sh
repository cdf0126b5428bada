#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/ (clang, with AddressSanitizer and UndefinedBehavior-
# Sanitizer, the code under test instrumented for coverage) in build-fuzz/.
#   fuzz.sh build                           configure and build every fuzzer
#   fuzz.sh run TARGET [SECONDS] [JOBS]     fuzz TARGET (default 600 s, 4 jobs); new inputs go to
#                                           build-fuzz/fuzz-work/TARGET/new, crashes to .../artifacts
#   fuzz.sh merge TARGET                    add the new inputs that reach new code to fuzz/corpus/TARGET
#   fuzz.sh check                           each target over its corpus, under libFuzzer (as CI replays it)
# Targets: decode_image, watermark_call, text_drawing, watermark_options. QEL_FUZZ_BUILD names another
# build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_FUZZ_BUILD:-$root/build-fuzz}
command=${1:-}
shift || true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

case "$command" in
  build)
    command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 1; }
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    # The sanitizers are given here rather than by QEL_SANITIZE so that their reports stay recoverable:
    # UBSAN_OPTIONS=suppressions=FILE can then set a known fault aside during a long run.
    flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQEL_FUZZ=ON -DQEL_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target fuzz_decode_image fuzz_watermark_call fuzz_text_drawing \
      fuzz_watermark_options
    ;;
  run)
    target=${1:?fuzz.sh run TARGET [SECONDS] [JOBS]}
    seconds=${2:-600}
    jobs=${3:-4}
    work=$build/fuzz-work/$target
    mkdir -p "$work/new" "$work/artifacts"
    dictionary=()
    [ -f "$root/fuzz/$target.dict" ] && dictionary=(-dict="$root/fuzz/$target.dict")
    cd "$work"
    # The targets run under a 256 MB memory budget (fuzz/support/fuzz_budget.h): one allocation past
    # it and the process's 48 MB is a find. The resident limit leaves room for ASan's own memory.
    exec "$build/bin/fuzz_$target" "${dictionary[@]}" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" -max_len=4096 \
      -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=$((256 + 48)) -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/new" "$root/fuzz/corpus/$target"
    ;;
  merge)
    target=${1:?fuzz.sh merge TARGET}
    work=$build/fuzz-work/$target
    cd "$work"
    "$build/bin/fuzz_$target" -merge=1 -max_len=4096 -timeout=30 -close_fd_mask=3 \
      "$root/fuzz/corpus/$target" "$work/new"
    ;;
  check)
    ctest --test-dir "$build" -R '^fuzz\.' --output-on-failure
    ;;
  *)
    sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
