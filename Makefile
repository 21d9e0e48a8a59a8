# Thin wrapper over CMake. `make demo` builds and converts the samples;
# `make test` runs the suite in a normal and a sanitizer build.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all build demo deps test test-normal test-asan clean fuzz test-tsan install python-wheel wasm web-deps

all: build

# Quiet builds: CMake's configure messages go (its warnings and errors stay,
# on standard error) and make prints one line a target plus any compiler
# message. VERBOSE=1 shows every command.
ifeq ($(VERBOSE),)
QUIET_CONFIGURE = >/dev/null
export MAKEFLAGS += --no-print-directory
endif
# configure DIR ARGS...
configure = @echo "configure $(1) ($(2))" && $(CMAKE) -S . -B $(1) -DCMAKE_RULE_MESSAGES=OFF $(2) $(3) $(QUIET_CONFIGURE)

# The Debian packages every target needs (tools/install_deps.sh holds the
# one list; .ci/run calls it too).
deps:
	@./tools/install_deps.sh

build: deps
	$(call configure,build,-DCMAKE_BUILD_TYPE=Release,-DTJ_TESTS=ON)
	@$(CMAKE) --build build -j $(JOBS)

# The filter, the utility library, tjconvert and the GdkPixbuf loader (when
# gdk-pixbuf's development package is installed); the tests build in `make
# test`. Only the packages these need are installed.
demo:
	@./tools/install_deps.sh demo
	$(call configure,build,-DCMAKE_BUILD_TYPE=Release,-DTJ_TESTS=OFF)
	@$(CMAKE) --build build -j $(JOBS) --target tj_programs
	@./tools/demo.sh build

test: test-normal test-asan

# The web package's tests (in the normal build's suite) need the module:
# it is built first wherever emscripten is installed.
test-normal: deps
	$(call configure,build,-DCMAKE_BUILD_TYPE=Release,-DTJ_TESTS=ON)
	@$(CMAKE) --build build -j $(JOBS)
	@if command -v emcc >/dev/null 2>&1; then $(MAKE) --no-print-directory wasm; fi
	cd build && $(CTEST) --output-on-failure -j $(JOBS)

test-asan: deps
	$(call configure,build-asan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTJ_SANITIZE=ON,-DTJ_TESTS=ON)
	@$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST) --output-on-failure -j $(JOBS)

# A wheel of the Python package that carries the filter, the utility library
# and libdeflate: build/python-wheel/dist/tjfilter-*.whl (pip install it).
python-wheel:
	@./tools/install_deps.sh demo --python
	$(call configure,build,-DCMAKE_BUILD_TYPE=Release,-DTJ_TESTS=OFF)
	@$(CMAKE) --build build -j $(JOBS) --target tj_programs
	@./tools/python_wheel.sh build build/python-wheel/dist

# The CMake install of the programs, the header, the Python package and the
# GdkPixbuf loader under PREFIX (DESTDIR is honoured, as make install does).
PREFIX ?= /usr/local
install:
	@./tools/install_deps.sh demo
	$(call configure,build,-DCMAKE_BUILD_TYPE=Release,-DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTJ_TESTS=OFF)
	@$(CMAKE) --build build -j $(JOBS) --target tj_programs
	$(CMAKE) --install build

# libFuzzer targets (clang): each runs FUZZ_SECONDS over its seed corpus
# (fuzz/corpus/<target>) after replaying fuzz/regressions/<target>.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_tiff fuzz_jfif fuzz_positions fuzz_diff_tiff fuzz_diff_jfif fuzz_faults
fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run.sh build-fuzz

# Every fuzz target at once for SECONDS (or FUZZ_SECONDS) seconds, one
# niced process each, then the new inputs merged into fuzz/corpus/<target>
# and each target's executions, coverage and findings printed.
SECONDS ?= $(FUZZ_SECONDS)
.PHONY: fuzz-long fuzz-build
fuzz-build: deps
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DTJ_FUZZ=ON -DTJ_TESTS=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
fuzz-long: fuzz-build
	./fuzz/long.sh build-fuzz $(SECONDS)

# The parallel-instances and read-ahead tests under ThreadSanitizer.
test-tsan: deps
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTJ_TSAN=ON
	$(CMAKE) --build build-tsan -j $(JOBS) --target test_e2e
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --output-on-failure -R 'ParallelInstances|ReadAhead'

clean:
	rm -rf build build-asan build-tsan build-fuzz build-wasm out web/tjfilter.wasm

# The WebAssembly module web/tjfilter.wasm (emscripten, release, optimised
# for size), with libdeflate and zlib compiled from their Debian source
# packages. Debian's emscripten finds its JavaScript tools (node-acorn)
# through NODE_PATH.
DEBIAN_NODE_PATH = /usr/share/nodejs:/usr/lib/$(shell uname -m)-linux-gnu/nodejs:/usr/lib/nodejs
wasm:
	@./tools/install_deps.sh demo --wasm
	@./wasm/fetch_sources.sh build-wasm/deps
	@echo "configure build-wasm (emscripten, Release)"
	@NODE_PATH=$(DEBIAN_NODE_PATH)$${NODE_PATH:+:$$NODE_PATH} emcmake $(CMAKE) -S wasm -B build-wasm \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_RULE_MESSAGES=OFF $(QUIET_CONFIGURE)
	@NODE_PATH=$(DEBIAN_NODE_PATH)$${NODE_PATH:+:$$NODE_PATH} $(CMAKE) --build build-wasm -j $(JOBS)
	@ls -l web/tjfilter.wasm web/tjfilter.js

# The web package's suites alone (the module in Node, the viewer in
# Chromium), against the normal build's make_samples and tjconvert.
.PHONY: test-web
test-web: wasm web-deps
	$(call configure,build,-DCMAKE_BUILD_TYPE=Release,-DTJ_TESTS=ON)
	@$(CMAKE) --build build -j $(JOBS) --target make_samples tjconvert
	cd build && $(CTEST) --output-on-failure -R WebPackage

# The web package's npm packages (playwright-core drives the system
# Chromium in the viewer's tests), as package-lock.json lists them.
web-deps:
	@./tools/install_deps.sh demo --browser
	@cd web && npm ci --no-audit --no-fund --loglevel=error

# `make bench` builds and runs the benchmark against libtiff and stb_image in
# its own release build; BENCH_ARGS passes options (e.g. --quick, --reuse).
# Then the WebAssembly module (built where emscripten is installed) decodes
# the same files in Node, against the native times (web/bench/bench.mjs).
.PHONY: bench
BENCH_ARGS ?=
bench: deps
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTJ_BENCH=ON
	$(CMAKE) --build build-bench -j $(JOBS) --target tjbench
	./build-bench/bin/tjbench $(BENCH_ARGS) --cases build-bench/cases.tsv
	@if $(CMAKE) --build build-bench -j $(JOBS) --target pixbufloader-tjfilter >/dev/null 2>&1; then \
	  tools/thumbnail_bench.sh build-bench; \
	else echo "bench: the GdkPixbuf loader is not built: no thumbnailer timing"; fi
	@if command -v emcc >/dev/null 2>&1; then $(MAKE) --no-print-directory wasm; fi
	@if [ -f web/tjfilter.wasm ] && command -v node >/dev/null 2>&1; then \
	  node web/bench/bench.mjs build-bench/cases.tsv; \
	else echo "bench: the WebAssembly module is not built (make wasm): its cases are left out"; fi
