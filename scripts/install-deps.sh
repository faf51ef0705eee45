#!/usr/bin/env bash
# Installs the Debian packages that building and testing this project needs.
#
# Safe to run any number of times: each package is checked with dpkg first, and apt is used only
# when something is missing (one apt-get update, then one install of the missing packages).
# Installing needs root; without root the script names what is missing and fails.
set -euo pipefail

# Packages the build and the tests use. Add new needs here.
PACKAGES=(
  build-essential   # gcc, g++, make, libc headers
  g++
  make
  cmake
  ninja-build
  ccache
  pkg-config
  libgtest-dev      # GoogleTest
  libgmock-dev      # GoogleMock
)

installed() {
  dpkg -s "$1" 2>/dev/null | grep -q '^Status: install ok installed$'
}

missing=()
for pkg in "${PACKAGES[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-deps: run this script as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -o Acquire::Retries=3
apt-get install -y --no-install-recommends -o Acquire::Retries=3 "${missing[@]}"

for pkg in "${missing[@]}"; do
  if ! installed "$pkg"; then
    echo "install-deps: $pkg is still not installed" >&2
    exit 1
  fi
done
