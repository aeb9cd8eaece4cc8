# Two commands do all the set-up on a fresh machine:
#   make demo   install what is missing, build (Release), run the example and
#               draw a picture of one example file
#   make test   install what is missing, build, run every test with ctest
#               (the Python module's pytest files too)
# and further:
#   make test-sanitize  the C++ test suite built with AddressSanitizer and
#                       UndefinedBehaviorSanitizer (stops at the first report;
#                       without the Python module, which the interpreter cannot
#                       load with the sanitizer runtimes)
#   make test-tsan      the tests that run worker threads, built with
#                       ThreadSanitizer (build-tsan)
#   make bench          the benchmarks
#   make bench-speakers the speaker-mismatch accuracy benchmark (installs the
#                       synthetic Czech voices, torchaudio; several minutes)
#   make fuzz           every fuzz harness for FUZZ_SECONDS (default 60) from
#                       the seeds in tests/fuzz/corpus (needs clang; installed);
#                       fails after the last harness if any found something
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
# The tests that start worker threads (-j, the ordered pipeline).
TSAN_TESTS = FeatureSelection.SelectsReproducibly|ThreadOption|OrderedPipeline|ComputationThreads|ComputationResume|ReductionThreads|ReductionStatistics
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = mlf iifdef htk config audio reduction kaldi statistics datadir online
JOBS ?= $(shell nproc)
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: all deps configure build demo test test-sanitize test-tsan bench bench-speakers fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vantrel _vantrel
	@bash examples/run-demo.sh $(BUILD_DIR)/src/vantrel $(BUILD_DIR)/python/run-python

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_DIR)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=OFF \
	  -DVANTREL_BUILD_PYTHON=OFF \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"

# Left out here: the tests that build a program of their own against the
# installed shared library (the consumer test and README's library example in
# the runnable blocks). That program is built without the sanitizer, and a
# program without it cannot load a library built with it (the sanitizer's
# runtime must come first); both run in `make test`.
SANITIZE_SKIPPED = install_library_consumer|docs_runnable_blocks

test-sanitize: deps $(SANITIZE_DIR)/CMakeCache.txt
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -E "$(SANITIZE_SKIPPED)"

$(TSAN_DIR)/CMakeCache.txt:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"

test-tsan: deps $(TSAN_DIR)/CMakeCache.txt
	cmake --build $(TSAN_DIR) -j $(JOBS) --target vantrel test_modes
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R "$(TSAN_TESTS)"

# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer. New inputs
# go to $(FUZZ_DIR)/corpus/<name>, findings to $(FUZZ_DIR)/findings/<name>/.
fuzz:
	@bash scripts/install-deps.sh fuzz
	@test -f $(FUZZ_DIR)/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF \
	  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_PYTHON=OFF -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@broken=""; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/findings/$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  log=$(FUZZ_DIR)/findings/$$t.log; \
	  if ! $(FUZZ_DIR)/fuzz/fuzz_$$t $(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t \
	      -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=20 -max_len=8192 \
	      -artifact_prefix=$(FUZZ_DIR)/findings/$$t/ > $$log 2>&1; then \
	    tail -40 $$log; echo "fuzz_$$t: finding stored in $(FUZZ_DIR)/findings/$$t/"; \
	    broken="$$broken fuzz_$$t"; \
	  fi; \
	  grep -E "^Done" $$log || true; \
	done; \
	if [ -n "$$broken" ]; then echo "Fuzz findings in:$$broken"; exit 1; fi

bench: build
	@bash bench/run-bench.sh $(BUILD_DIR)

# Frame accuracy of the feature sets trained on one speaker and tested on
# three (bench/speaker_mismatch.py), niced; the picture and table go to the
# build directory. SPEAKER_SEEDS and SPEAKER_STEPS set seeds and steps.
SPEAKER_SEEDS ?= 1 2 3 4 5
SPEAKER_STEPS ?= 1500
bench-speakers: build
	@bash scripts/install-deps.sh speakers
	nice -n 10 /usr/bin/python3 bench/speaker_mismatch.py $(BUILD_DIR) \
	  --seeds $(SPEAKER_SEEDS) --steps $(SPEAKER_STEPS) --weight 10 --fit 0.5 0.8 1 --worst 1 \
	  --picture $(BUILD_DIR)/speaker-mismatch.png --table $(BUILD_DIR)/speaker-mismatch.md

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR)
