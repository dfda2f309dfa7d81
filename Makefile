# Wraps CMake. `make` builds build/placedate (optimised); `make report` prints the
# report of examples/sample.ged; `make test` runs every test in a normal build and in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that use
# threads under ThreadSanitizer.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

.PHONY: all deps configure report test test-normal test-asan test-tsan bench fuzz clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

# The build's own output goes to standard error, so that standard output carries only
# the report (make report > report.txt).
report: configure
	@cmake --build $(BUILD) -j $(JOBS) --target placedate >&2
	@mkdir -p $(BUILD)/report-run
	@cd $(BUILD)/report-run && ../placedate ../../examples/sample.ged

test: test-normal test-asan test-tsan

test-normal: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPLACEDATE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The tests that run work on several threads, under ThreadSanitizer.
TSAN_BUILD := build-tsan
TSAN_TESTS := StableSortLines|DigitSortLines|EventLineDigits|ParallelRun|ParallelWalk|SharedData|Golden
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target fsort_tests report_tests placedate
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	  -R '$(TSAN_TESTS)'

# Each libFuzzer target for FUZZ_SECONDS (default 60) on its seed corpus.
FUZZ_SECONDS ?= 60
fuzz:
	bash scripts/run-fuzz.sh $(FUZZ_SECONDS)

bench:
	JOBS=$(JOBS) bash bench/run_bench.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-*
