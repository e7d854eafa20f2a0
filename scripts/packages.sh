# Sourced by the test scripts: makes sure Debian packages are installed.
#   ensure_packages PACKAGE...   installs what is missing when run as root
# Returns 1, after one line saying what is missing, when it cannot install.

packages_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]}"
}

ensure_packages() {
  local missing
  missing=$(packages_missing "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (not root, cannot install): $missing"
    return 1
  fi
  if [ ! -f /tmp/.dat2bmp-apt-updated ]; then
    timeout 600 apt-get update -q >/dev/null && touch /tmp/.dat2bmp-apt-updated
  fi
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive timeout 1800 apt-get install -y -q --no-install-recommends $missing >/dev/null
}
