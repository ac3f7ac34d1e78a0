# One-command entry points around CMake. `make test` installs what the
# tests lack (.ci/install-deps, as CI does), configures, builds and runs
# every test; `make test-sanitize` does the same under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer; `make test-tsan` builds the
# thread tests under ThreadSanitizer and runs them.
BUILD ?= build
SAN_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build deps test test-sanitize test-tsan bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	bash .ci/install-deps

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=ON -DSORVANE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_TSAN=ON -DSORVANE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target api_threads_test
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./tests/api_threads_test

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)

# `make render` builds the tool and renders every page of the sample
# document into out/ as PNG; `make render PDF=file.pdf DPI=300 FORMAT=jpg`
# renders a file of your own the same way (into out/ too), `AA=all` (or
# graphics, text) anti-aliased. It also writes the README's picture pair:
# the same crop of the sample's first page at 50 dpi, whole pixels
# (out/antialias-none.png) and anti-aliased (out/antialias-all.png).
PDF ?= examples/sample.pdf
DPI ?= 150
FORMAT ?= png
AA ?= none
RENDER_EXT = $(if $(filter jpg jpeg JPG JPEG,$(FORMAT)),jpg,png)
CROP = 35 40 360 230

.PHONY: render
render:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target sorvane_cli
	$(BUILD)/tools/sorvane render "$(PDF)" -r "$(DPI)" -f "$(FORMAT)" -A "$(AA)" -o out/
	@for aa in none all; do \
	  $(BUILD)/tools/sorvane render examples/sample.pdf -p 1 -r 50 -A $$aa -q -o out/antialias-page-$$aa.png && \
	  python3 tools/crop_png.py out/antialias-page-$$aa.png out/antialias-$$aa.png $(CROP) && \
	  rm -f out/antialias-page-$$aa.png || exit 1; done
	@echo "The pages of $(PDF) are in $(CURDIR)/out/ (page_001.$(RENDER_EXT), page_002.$(RENDER_EXT) ...)"
	@echo "The picture pair is out/antialias-none.png and out/antialias-all.png"

# libFuzzer targets: fuzz/<name>_fuzz.cpp -> fuzz/bin/<name>_fuzz, each
# linked with the whole library under address and undefined-behaviour
# sanitizers. `make fuzz FUZZ_SECONDS=N` runs every target for N seconds on
# its corpus (seeded from fuzz/seeds/<name>/ when present).
FUZZ_CXX ?= clang++-14
FUZZ_SECONDS ?= 60
FUZZ_FLAGS = -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-ffp-contract=off -Iinclude -Isrc -Isrc/text
FUZZ_LIB_SRC = $(shell find src -name '*.cpp' -o -name '*.S')
FUZZ_TARGETS = $(patsubst fuzz/%.cpp,fuzz/bin/%,$(wildcard fuzz/*_fuzz.cpp))

.PHONY: fuzz-build fuzz
fuzz-build: $(FUZZ_TARGETS)

fuzz/bin/%_fuzz: fuzz/%_fuzz.cpp $(FUZZ_LIB_SRC) $(shell find src -name '*.h')
	@mkdir -p fuzz/bin
	@echo "fuzz target $@"
	@$(FUZZ_CXX) $(FUZZ_FLAGS) -o $@ $< $(FUZZ_LIB_SRC) -lm

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do n=$$(basename $$t _fuzz); mkdir -p fuzz/corpus/$$n fuzz/artifacts/$$n; \
	  seeds=""; [ -d fuzz/seeds/$$n ] && seeds=fuzz/seeds/$$n; \
	  [ $$n = document ] && seeds="$$seeds tests/fixtures examples"; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=fuzz/artifacts/$$n/ \
	    $$( [ -f fuzz/$$n.dict ] && echo -dict=fuzz/$$n.dict ) fuzz/corpus/$$n $$seeds || exit 1; done
