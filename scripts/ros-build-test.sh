#!/usr/bin/env bash
# Builds the catkin workspace ros/ out of tree in build/ros, and runs its tests.
#
#   scripts/ros-build-test.sh build   configure (first time only) and build the nodes
#   scripts/ros-build-test.sh test    the same, plus the gtest and rostest binaries (the `tests`
#                                     target, which the default build leaves out), then ctest
#
# ROS_BUILD_DIR, when set, names another build folder (for example to keep two builds of one work
# tree apart).
#
# The workspace is separate from the controller side's CMake presets and takes none of their
# settings. The python3 on PATH may be another interpreter that lacks the Python modules of ROS
# (Debian installs them for /usr/bin/python3 only), so configuring names /usr/bin/python3, and the
# ROS tools run with /usr/bin first on PATH (some of them start "env python3"). ROS_HOME (logs,
# roslaunch state) lies inside the build folder, and ROS_HOSTNAME=localhost keeps every node on the
# loopback interface. Each rostest starts and stops a master of its own on a free port, so tests
# can run in parallel.
set -euo pipefail

usage() {
  echo "usage: $0 build|test" >&2
  exit 2
}

[ $# -eq 1 ] || usage
mode=$1
case "$mode" in
  build | test) ;;
  *) usage ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src="$root/ros"
out="${ROS_BUILD_DIR:-$root/build/ros}"
nproc=${NPROC:-$(nproc 2>/dev/null || echo 4)}

export PATH="/usr/bin:$PATH"
export ROS_HOME="$out/ros_home"
export ROS_HOSTNAME=localhost
unset ROS_IP ROS_MASTER_URI
mkdir -p "$ROS_HOME"

if [ ! -f "$out/build.ninja" ]; then
  # catkin takes a snapshot of the environment (PYTHONPATH and library paths of the devel space)
  # when it configures, and leaves out folders that do not exist yet. Made now, they are in it,
  # so Python tools started by the tests (rosservice) find the generated message modules.
  mkdir -p "$out/devel/lib/python3/dist-packages" "$out/devel/lib/pkgconfig"
  cmake -S "$src" -B "$out" -G Ninja \
    -DPYTHON_EXECUTABLE=/usr/bin/python3 \
    -DCATKIN_ENABLE_TESTING=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi

cmake --build "$out" -j "$nproc"

if [ "$mode" = test ]; then
  cmake --build "$out" -j "$nproc" --target tests
  ctest --test-dir "$out" --output-on-failure -j "$nproc" --timeout 300 --no-tests=error
fi
