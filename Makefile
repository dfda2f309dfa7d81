# Wraps CMake. `make` builds build/placedate (optimised); `make report` prints the
# report of examples/sample.ged; `make test` runs every test in a normal build and in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that use
# threads under ThreadSanitizer, and the Windows build's tests under Wine; `make windows`
# cross-compiles build-windows/placedate.exe; `make dist` packs the release archives.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

.PHONY: all deps configure report test test-normal test-asan test-tsan windows test-windows dist bench fuzz clean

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

test: test-normal test-asan test-tsan test-windows

test-normal: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPLACEDATE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The tests that run work on several threads, under ThreadSanitizer.
TSAN_BUILD := build-tsan
TSAN_TESTS := StableSortLines|DigitSortLines|DigitFileSort|EventLineDigits|ParallelRun|ParallelWalk|SharedData|Golden|SortSink|MultiRun|OnThreads|CheckOnThreads|WriterThread|ScanOnThreads
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target fsort_tests report_tests gedhash_tests placedate
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	  -R '$(TSAN_TESTS)'

# The Windows build: MinGW-w64, statically linked, its tests run under Wine in a Wine
# prefix of its own (made on first use, without the optional Mono and Gecko).
WIN_BUILD := build-windows
export WINEPREFIX := $(CURDIR)/$(WIN_BUILD)/wineprefix
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=
windows:
	@sh scripts/install-deps.sh windows
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@mkdir -p $(WINEPREFIX) && wineboot -i >/dev/null 2>&1 || true
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows test programs under Wine, then the whole program under Wine against the
# Linux build: the same report and index files, names in any script, the work file's
# lock. tests/windows-skip.txt lists the cases whose premise Windows or Wine does not
# share. A case that fails is run once more: Wine now and then fails to start a
# program while many start at once, and the case then fails with no output.
test-windows: windows all
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS) --repeat until-pass:2 \
	  -E "$$(grep -v -e '^#' -e '^ *$$' tests/windows-skip.txt | paste -sd'|')"
	bash scripts/windows-checks.sh $(BUILD)/placedate $(WIN_BUILD)/placedate.exe

# Release archives: the program for Linux and for Windows, each with the README and the
# licences of what is linked into it.
VERSION := $(shell sed -n 's/^project.placedate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist: all windows
	bash scripts/make-dist.sh $(VERSION) $(BUILD)/placedate $(WIN_BUILD)/placedate.exe

# Each libFuzzer target for FUZZ_SECONDS (default 60) on its seed corpus.
FUZZ_SECONDS ?= 60
fuzz:
	bash scripts/run-fuzz.sh $(FUZZ_SECONDS)

bench:
	JOBS=$(JOBS) bash bench/run_bench.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-* dist
