# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
GEN := -G Ninja
CTEST_ARGS ?=

.PHONY: deps models run build test test-unit test-release test-tsan bench clean format check-format check-layers

deps:
	scripts/install-deps

# Real weights and recorded speech for the model tests, into the dependency cache.
models: deps
	scripts/fetch-models

# The fetched weights include the speaker networks, which the build converts and installs, so
# speaker labels work from the first recording without a download.
build: deps models
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOTE_BUILD_TESTS=OFF
	cmake --build build/release -j$(JOBS)

# The build's launcher entry (build/release/share) names the application to the desktop's portals.
run: build
	XDG_DATA_DIRS="$(CURDIR)/build/release/share:$${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
	  build/release/src/app/velnote

# The sanitizer build makes every test program but those on real weights (label model): under
# the sanitizers they would time the sanitizer, not the model, for most of an hour. Its debug
# information is line tables only (-g1): a sanitizer report still names each frame's file and
# line, and the build costs about a tenth less.
build/test/build.ninja: CMakeLists.txt
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DVELNOTE_SANITIZE=address \
	  "-DVELNOTE_TEST_LABELS=unit;service;gui" -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

# Fails first on a file clang-format would change (`make format` fixes it), or on an include
# against the layer table of docs/ARCHITECTURE.md.
test: deps models build/test/build.ninja
	scripts/check-format
	scripts/check-layers
	cmake --build build/test -j$(JOBS)
	scripts/test-services ctest --test-dir build/test --output-on-failure -j$(JOBS) $(CTEST_ARGS)
	$(MAKE) test-release

# As shipped: optimised, without sanitizers. Every test on real weights (label model), and the
# local generator on the tiny model: the sanitizer build never runs llama.cpp's kernels the way
# the application does. Its debug information is line tables only, as in the sanitizer build.
test-release: deps models
	cmake -S . -B build/release-check $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOTE_BUILD_TESTS=ON \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
	cmake --build build/release-check -j$(JOBS) --target velnote_model_tests summary_local_unit_tests
	build/release-check/tests/summary/local/summary_local_unit_tests --gtest_filter='*Generator*'
	scripts/test-services ctest --test-dir build/release-check -L model --output-on-failure -j$(JOBS) $(CTEST_ARGS)

# The fast tests alone, without any service.
test-unit: build/test/build.ninja
	cmake --build build/test -j$(JOBS)
	ctest --test-dir build/test --output-on-failure -j$(JOBS) -L unit

test-tsan: deps models
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOTE_SANITIZE=thread
	cmake --build build/tsan -j$(JOBS)
	scripts/test-services ctest --test-dir build/tsan --output-on-failure -j$(JOBS) $(CTEST_ARGS)

bench: deps models
	# Measured as shipped: the same build type as `make build`.
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOTE_BUILD_TESTS=OFF -DVELNOTE_BUILD_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	for b in build/bench/bench/*_bench; do $$b; done
	# The speech benchmarks again on the AVX2-only path: ggml's libraries built held to AVX2 in place
	# of the installed ones, our kernels held too. Each prints the path it ran.
	avx2=$$(JOBS=$(JOBS) scripts/install-deps ggml-avx2) && \
	for b in ml_runtime_bench transcribe_bench live_transcription_bench live_lines_bench; do \
	  VELNOTE_KERNEL_PATH=avx2 LD_PRELOAD="$$avx2/lib/libggml-base.so:$$avx2/lib/libggml-cpu.so:$$avx2/lib/libggml.so" \
	    build/bench/bench/$$b; \
	done

format:
	git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs clang-format -i

check-format:
	scripts/check-format

check-layers:
	scripts/check-layers

clean:
	rm -rf build
