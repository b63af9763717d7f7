# Shared by the scripts that install packages or need root: sudo_cmd, the
# prefix that runs a command as root, and install_missing, which installs
# with apt-get the packages that are not installed yet.
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Another package manager may hold apt's and dpkg's locks, as on a fresh
# machine still running its first updates: apt_get waits for it, this long
# at most from the first wait on.
package_manager_patience=600
package_manager_deadline=""
package_manager_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
                       /var/cache/apt/archives/lock)

start_package_manager_clock() {
  [ -n "$package_manager_deadline" ] || package_manager_deadline=$((SECONDS + package_manager_patience))
}

seconds_left_to_wait() {
  local left=$((package_manager_deadline - SECONDS))
  echo $((left > 0 ? left : 0))
}

# True while a process has one of the locks open, as fuser would tell (its
# package, psmisc, is not on every machine): apt and dpkg keep a lock's file
# open while they hold it.
package_manager_busy() {
  local lock held_open=()
  for lock in "${package_manager_locks[@]}"; do
    held_open+=(-o -lname "$lock")
  done
  [ -n "$("${sudo_cmd[@]}" find /proc/[0-9]*/fd -maxdepth 1 \( "${held_open[@]:1}" \) -print -quit 2>/dev/null)" ]
}

package_manager_said_so=""
wait_for_package_manager() {
  package_manager_busy || return 0
  if [ -z "$package_manager_said_so" ]; then
    echo "Waiting for another package manager to finish (up to $((package_manager_patience / 60)) minutes)..." >&2
    package_manager_said_so=yes
  fi
  while package_manager_busy && [ "$(seconds_left_to_wait)" -gt 0 ]; do
    sleep 2
  done
}

# apt-get as root, once no other package manager holds its locks. apt-get
# waits for the dpkg lock itself (DPkg::Lock::Timeout), which also covers
# one taken between the check and the command; not for the package lists'
# lock, which apt-get update takes, so a command that failed while another
# package manager is at work waits and tries again.
apt_get() {
  local status
  start_package_manager_clock
  while :; do
    wait_for_package_manager
    status=0
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$(seconds_left_to_wait)" "$@" || status=$?
    [ "$status" -ne 0 ] && package_manager_busy && [ "$(seconds_left_to_wait)" -gt 0 ] || return "$status"
  done
}

# install_missing PACKAGE...: installs those not installed, without their
# recommendations.
install_missing() {
  local package missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
