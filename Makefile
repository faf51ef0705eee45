# The project's commands. Each is a thin wrapper around the CMake presets (CMakePresets.json):
#   make build   install missing Debian packages, configure and build the "all" tree and the
#                ROS workspace ros/ (build/ros, through scripts/ros-build-test.sh)
#   make test    the same, plus the "asan" tree and the cross trees "cross-i686" (32-bit x86) and
#                "cross-powerpc" (32-bit big-endian PowerPC, tests under qemu-ppc), and run every
#                test of each; the "tsan" tree (the reference and older builds only) and run there
#                only the tests labelled realtime and precision (its test preset's filter); and the
#                ROS workspace's tests
#   make run     build, then start the simulated controller (velkor_sim) with the reference
#                build; pass options with ARGS="--robot NAME ..."
#   make bench   build the "all" tree, then measure velkor_sim in real time beside plain
#                reference programs and print the table (a few minutes; not part of make test);
#                pass options with BENCH_ARGS="--quick" or "--only load"
#   make clean   remove every build tree

NPROC := $(shell nproc 2>/dev/null || echo 4)
CTEST_FLAGS := --output-on-failure -j$(NPROC) --timeout 600
SIM := build/all/sim/velkor_sim
ARGS ?=

BENCH_ARGS ?=

.PHONY: build test run bench clean deps

deps:
	@scripts/install-deps.sh

# configure,<preset>: configure a tree when it has none yet or the presets changed since.
# Afterwards the build reruns CMake by itself whenever a CMakeLists.txt or profile changes.
define configure
	@if [ ! -f build/$(1)/build.ninja ] || [ CMakePresets.json -nt build/$(1)/CMakeCache.txt ]; then \
		cmake --preset $(1); \
	fi
endef

build: deps
	$(call configure,all)
	cmake --build --preset all
	scripts/ros-build-test.sh build

test: deps
	$(call configure,all)
	cmake --build --preset all
	ctest --preset all $(CTEST_FLAGS) --no-tests=error
	$(call configure,asan)
	cmake --build --preset asan
	ctest --preset asan $(CTEST_FLAGS) --no-tests=error
	$(call configure,tsan)
	cmake --build --preset tsan
	ctest --preset tsan $(CTEST_FLAGS) --no-tests=error
	$(call configure,cross-i686)
	cmake --build --preset cross-i686
	ctest --preset cross-i686 $(CTEST_FLAGS) --no-tests=error
	$(call configure,cross-powerpc)
	cmake --build --preset cross-powerpc
	ctest --preset cross-powerpc $(CTEST_FLAGS) --no-tests=error
	scripts/ros-build-test.sh test

run: build
	@test -x $(SIM) || { echo "make run: $(SIM) was not built" >&2; exit 1; }
	exec $(SIM) $(ARGS)

bench: deps
	$(call configure,all)
	cmake --build --preset all
	build/all/bench/velkor_bench --sim $(SIM) --drive-root build/bench-drives $(BENCH_ARGS)

clean:
	rm -rf build
