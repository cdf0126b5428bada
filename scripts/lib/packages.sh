# Installs Debian packages for the set-up scripts: one line per step on standard error, apt's full
# output kept in a log that is printed when a step fails. Source it, then call
#   packages_install PACKAGE...        (does nothing for packages already installed)
#   packages_step "what it does" COMMAND...   (a further root step in the same style and log)
# Root runs apt-get directly; another user goes through sudo when it exists, and otherwise gets the
# command to run and a failure. Set packages_label before calling to change the line prefix.

packages_label=${packages_label:-setup}
packages_log=

packages_say() {
  echo "$packages_label: $*" >&2
}

# The packages of the arguments that dpkg does not report as installed, one a line.
packages_missing() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "install ok installed"; then
      echo "$package"
    fi
  done
}

# Runs a command as root: directly when we are root, through sudo when it exists; fails otherwise.
packages_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    return 127
  fi
}

# "1 package", "3 packages".
packages_count() {
  if [ "$1" -eq 1 ]; then echo "1 package"; else echo "$1 packages"; fi
}

packages_can_become_root() {
  [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null
}

packages_open_log() {
  [ -n "$packages_log" ] && return 0
  packages_log=$(mktemp "${TMPDIR:-/tmp}/qel-$packages_label.XXXXXX.log") || {
    packages_say "cannot make a log file in ${TMPDIR:-/tmp}"
    return 1
  }
}

# Runs one step with its output in the log; on failure prints that step's output and the log's name.
packages_step() {
  local description=$1
  shift
  packages_open_log || return 1
  packages_say "$description"
  local step_log
  step_log=$(mktemp "${TMPDIR:-/tmp}/qel-step.XXXXXX") || return 1
  local status=0
  packages_as_root "$@" </dev/null >"$step_log" 2>&1 || status=$?
  { echo "== $description: $*"; cat "$step_log"; echo "== exit status $status"; } >>"$packages_log"
  if [ "$status" -ne 0 ]; then
    packages_say "failed: $description (exit status $status); its output:"
    sed 's/^/  | /' "$step_log" >&2
    packages_say "the whole log is $packages_log"
  fi
  rm -f "$step_log"
  return "$status"
}

packages_install() {
  local missing
  mapfile -t missing < <(packages_missing "$@")
  [ ${#missing[@]} -eq 0 ] && return 0

  if ! packages_can_become_root; then
    packages_say "missing packages, and neither root nor sudo is available; as root, run:"
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    packages_say "installing $(packages_count ${#missing[@]}) through sudo"
    # Asks for the password here, in the open, rather than inside a step whose output is logged.
    sudo -v || { packages_say "sudo refused; as root, run: apt-get install -y ${missing[*]}"; return 1; }
  fi
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)
  packages_step "updating the package lists" "${apt[@]}" update || return
  local count
  count=$(packages_count ${#missing[@]})
  packages_step "downloading $count: ${missing[*]}" \
    "${apt[@]}" install --no-install-recommends --download-only "${missing[@]}" || return
  packages_step "installing the $count" "${apt[@]}" install --no-install-recommends "${missing[@]}" || return
  local still_missing
  still_missing=$(packages_missing "${missing[@]}" | tr '\n' ' ')
  if [ -n "$still_missing" ]; then
    packages_say "apt-get reported success but these are not installed: $still_missing(log: $packages_log)"
    return 1
  fi
  packages_say "installed $count (apt's output: $packages_log)"
}
