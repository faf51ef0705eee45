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
  googletest        # GoogleTest's sources, built by the cross trees with their toolchains
  # Cross builds: the controllers' CPUs (presets i686 and powerpc)
  g++-i686-linux-gnu      # 32-bit x86; its programs run directly on this kernel
  g++-powerpc-linux-gnu   # 32-bit PowerPC, big-endian
  qemu-user               # qemu-ppc runs the PowerPC programs
  # ROS 1 for the PC-side nodes in ros/ (Debian's own packaging of it)
  libroscpp-dev     # roscpp, rosconsole, roscpp_serialization
  libstd-srvs-dev   # std_srvs/Trigger and SetBool
  libstd-msgs-dev   # std_msgs/Header (robot status)
  ros-std-msgs
  catkin            # the workspace's build tool
  ros-message-generation   # gencpp and friends: .msg/.srv to headers
  ros-message-runtime
  python3-rosmaster # the master that rostest starts
  python3-roslaunch
  python3-rostest   # rostest: node tests against a real master
  librostest-dev
  python3-rosservice  # rosservice: calling the nodes' services from a shell
  python3-std-srvs    # std_srvs types for Python clients such as rosservice
  # The command-line tools a ROS user reaches for next to the nodes (README, ROS section)
  python3-rostopic    # rostopic; rosservice call also needs it to build a request from YAML
  python3-rosnode     # rosnode
  ros-std-srvs        # std_srvs' .srv definitions, for rossrv show/md5 std_srvs/Trigger, SetBool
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
