# Wraps CMake. `make test` and `make demo` install what is missing first (scripts/install-deps.sh).
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test asan tsan bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer.
asan:
	LSAN_OPTIONS="$$LSAN_OPTIONS suppressions=$(CURDIR)/tests/lsan.supp" \
	  $(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKV_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"

tsan:
	TSAN_OPTIONS="$$TSAN_OPTIONS suppressions=$(CURDIR)/tests/tsan.supp" \
	  $(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo"

clean:
	rm -rf build build-asan build-tsan

# The main job: state folder with printers, host stand-in, printer list and a printed sample page.
.PHONY: demo
demo:
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/demo.sh

# Pictures of the configuration sheet's pages and dialogs for a demo state folder, in $(BUILD)/ui.
.PHONY: ui-snapshots
ui-snapshots: configure
	cmake --build $(BUILD) -j $(JOBS) --target uisnapshot
	$(BUILD)/tools/uisnapshot/uisnapshot --out $(BUILD)/ui

# Throughput and scaling benchmarks; writes bench/results.md and bench/results.json.
bench: build
	BUILD=$(BUILD) bash scripts/bench.sh

# The protocol fuzzer (clang, libFuzzer, ASan, UBSan) for SECONDS seconds.
.PHONY: fuzz
SECONDS ?= 60
fuzz:
	bash scripts/fuzz.sh $(SECONDS)
