# Two commands do all the set-up on a fresh machine:
#   make demo   install what is missing, build (Release), run the example
#   make test   install what is missing, build, run every test with ctest
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build demo test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vantrel
	@bash examples/run-demo.sh $(BUILD_DIR)/src/vantrel

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash bench/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
