# Runs ctest with its result lines kept short: the dot leaders that pad every name to the longest
# one are cut to a fixed column and the "Start" lines are left out. Everything else (failure output,
# the closing "N% tests passed, ..." line) passes through as ctest prints it, and the status is ctest's.
# Source it, then call: ctest_readable BUILD_FOLDER [CTEST OPTIONS...]

ctest_readable() {
  local folder=$1
  shift
  local -
  set +e
  ctest --test-dir "$folder" "$@" 2>&1 | awk -v width=64 '
    /^ +Start +[0-9]+: / { next }
    /^Internal ctest changing into directory/ { next }
    match($0, /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /) {
      head = substr($0, 1, RLENGTH); rest = substr($0, RLENGTH + 1)
      if (match(rest, / \.+ +/)) {
        name = substr(rest, 1, RSTART - 1); outcome = substr(rest, RSTART + RLENGTH)
        leader = " "
        for (column = length(name) + 1; column < width; column++) leader = leader "."
        print head name leader " " outcome; fflush(); next
      }
    }
    { print; fflush() }'
  local statuses=("${PIPESTATUS[@]}")
  [ "${statuses[0]}" -ne 0 ] && return "${statuses[0]}"
  return "${statuses[1]}"
}
