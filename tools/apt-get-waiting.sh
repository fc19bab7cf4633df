# Sourced by the install scripts: apt-get and dpkg run as root (through sudo when not root), and
# when another apt or dpkg run holds the package database or the package lists, they wait for it
# instead of failing at once.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# What apt-get and dpkg say when another process holds one of their locks.
apt_lock_messages='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock|(is|was) locked by another process'

# as_root_waiting COMMAND [ARGS...]: runs the command as root; while it fails because another run
# holds a lock of apt or dpkg, runs it again every 20 seconds, for up to half an hour.
as_root_waiting() {
  local errors attempt status=0
  errors=$(mktemp)
  for attempt in $(seq 1 90); do
    status=0
    "${sudo_cmd[@]}" "$@" 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -qE "$apt_lock_messages" "$errors"; then break; fi
    echo "apt or dpkg is busy in another process; trying again in 20 s ($attempt)" >&2
    sleep 20
  done
  cat "$errors" >&2
  rm -f "$errors"
  return "$status"
}

# apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout); the lists lock that update takes,
# and a lock held for longer, are waited for around it.
apt_get() { as_root_waiting apt-get -o DPkg::Lock::Timeout=600 "$@"; }
