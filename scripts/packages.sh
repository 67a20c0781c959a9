# Sourced by the set-up scripts: installs the Debian packages of a list that are missing.
# A name may carry an architecture (libgmp-dev:arm64); without one it means the machine's
# own or "all". (dpkg -s alone refuses a name installed for two architectures.)

package_installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" != "$1" ] || arch=$(dpkg --print-architecture)
  dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null | grep -Eq "^($arch|all) ii"
}

# as root, or through sudo
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local need=() pkg
  for pkg in "$@"; do
    package_installed "$pkg" || need+=("$pkg")
  done
  if ((${#need[@]})); then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  fi
}
