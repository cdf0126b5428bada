# shellcheck shell=bash disable=SC2154
# Sourced by the benchmark scripts: best_of COMMAND... runs the command $runs times under GNU time
# ($gnu_time, its output in $work) and prints the best CPU (user + system) and wall seconds and the
# peak resident KiB over the runs; a failing run's standard error is shown and the script exits 1.
best_of() {
  local cpu="" wall="" peak=0 i user system elapsed resident total
  for (( i = 0; i < runs; i++ )); do
    "$gnu_time" -f '%U %S %e %M' -o "$work/usage" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r user system elapsed resident < <(tail -n 1 "$work/usage")
    total=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
    [[ -z $cpu ]] || awk -v a="$total" -v b="$cpu" 'BEGIN { exit !(a < b) }' && cpu=$total
    [[ -z $wall ]] || awk -v a="$elapsed" -v b="$wall" 'BEGIN { exit !(a < b) }' && wall=$elapsed
    (( resident > peak )) && peak=$resident
  done
  echo "$cpu $wall $peak"
}
