# The whole set-up on a fresh Debian 12 machine:
#   make run    installs missing packages, builds, starts the mail server as a console program
#   make test   installs missing packages, builds, runs every test through ctest
BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
BENCH_BUILD_DIR ?= build-bench
FUZZ_BUILD_DIR ?= build-fuzz
RUN_DIR        ?= $(BUILD_DIR)/run
JOBS           ?= $(shell nproc)

CMAKE_FLAGS ?=

.PHONY: all deps build test test-asan test-tsan run bench fuzz fuzz-regress clean

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZV_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer reports make a test binary fail (exit status 66). GTEST_FILTER narrows
# the run, e.g. GTEST_FILTER='Thread*:SharedMutex*' make test-tsan. The build gives every
# test the suppressions of cmake/tsan.supp (installed libraries only) and leaves out the
# cases of cmake/tsan_excluded_tests.txt, each with its reason (cmake/Tsan.cmake).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZV_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS=second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS)

# The mail server in the foreground, in the program folder $(RUN_DIR): a copy of the
# executable (its folder is the program folder, where its .cfg, data/, logs/ and stats/
# are made), its schema, the TNEF parse helper it starts, the character-set code tables,
# the language detector's fingerprints, the calendar's time zones, the web UI's files and
# the report templates; and
# the archive index service kovra with its schema, which the archiver installs and starts
# from this folder once archiving is switched on. Run by a user other than root, its SMTP
# ports move to 2525 and 2465 (see scripts/run-ports.sh). Ctrl-C stops it.
run: build
	@mkdir -p $(RUN_DIR)
	@cp -f $(BUILD_DIR)/brindlowtarlen $(BUILD_DIR)/brindlowtarlen.cfgml $(BUILD_DIR)/qzvtnefhelper $(RUN_DIR)/
	@cp -f $(BUILD_DIR)/kovra $(BUILD_DIR)/kovra.cfgml $(RUN_DIR)/
	@cp -rf $(BUILD_DIR)/codetables $(BUILD_DIR)/webui $(RUN_DIR)/
	@mkdir -p $(RUN_DIR)/reports && cp -rf $(BUILD_DIR)/reports/templates $(RUN_DIR)/reports/
	@mkdir -p $(RUN_DIR)/data && cp -rf $(BUILD_DIR)/data/language $(BUILD_DIR)/data/timezones.ics $(RUN_DIR)/data/
	@sh scripts/run-ports.sh $(RUN_DIR)/brindlowtarlen.cfg
	@echo "Starting brindlowtarlen in $(RUN_DIR); its log is $(RUN_DIR)/logs/Brindlow Tarlen.log. Ctrl-C stops it."
	cd $(RUN_DIR) && exec ./brindlowtarlen

bench:
	@sh scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZV_BUILD_TESTS=OFF -DQZV_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)
	@for binary in $(BENCH_BUILD_DIR)/bench/*_bench; do echo "== $$binary"; $$binary || exit 1; done

# libFuzzer targets, built with clang into $(FUZZ_BUILD_DIR)/fuzz/; how to run them and
# how to add one: fuzz/CMakeLists.txt. CI does not run the fuzzers; `make test` replays
# their seeds and saved failures through the regular build, as fuzz-regress does alone.
fuzz-regress: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz-regress

fuzz:
	@sh scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQZV_FUZZ=ON -DQZV_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) --target fuzz_targets -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(BENCH_BUILD_DIR) $(FUZZ_BUILD_DIR)
