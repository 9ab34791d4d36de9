# Korvendal: the one entry point for building, running and testing.
#   make run    install what is missing, build, start the program
#   make test   install what is missing, build, run every test
#   make bench  build and run the benchmarks
JOBS      ?= $(shell nproc)
BUILD     ?= build
CMAKE_GEN := -G Ninja
FUZZ_SECONDS ?= 20
CLANG_CC  ?= clang-16
CLANG_CXX ?= clang++-16

.PHONY: all bootstrap build frontend configure run test check-os-headers check-path-text test-native test-asan \
        test-fuzz test-frontend test-tsan bench clean format check-format

all: build

bootstrap:
	scripts/bootstrap

frontend:
	cd frontend && npm run build

configure:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: frontend configure
	cmake --build $(BUILD) -j $(JOBS)

run: bootstrap build
	scripts/run

# The layout checks run first: they need no build and fail in a second.
test: check-os-headers check-path-text
	$(MAKE) bootstrap check-format build
	$(MAKE) test-native test-asan test-fuzz test-frontend test-tsan

# OS headers only in platform/ folders.
check-os-headers:
	scripts/check-os-headers

# Text and paths meet only in kr-core's two helpers.
check-path-text:
	scripts/check-path-text

# C++ sources as .clang-format lays them out (clang-format-16, from bootstrap);
# `make format` rewrites them.
check-format:
	scripts/format --check

format:
	scripts/format

test-native:
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# intercept_tls_get_addr=0: the runtime's guess at the bounds of a dynamic TLS
# block reads a stale glibc header when the block starts 16 bytes into a page,
# and the exit-time leak scan then crashes on the garbage range ("Tracer caught
# signal 11"). Without it the blocks are still scanned, as heap reachable from
# each thread's TLS.
test-asan:
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=ON -DKR_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure

test-fuzz:
	CC=$(CLANG_CC) CXX=$(CLANG_CXX) cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKR_FUZZ=ON -DKR_WERROR=OFF
	cmake --build build-fuzz -j $(JOBS) --target kr_fuzzers
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

# ThreadSanitizer over the threaded parts: the control channel, the LAN share, the command dispatcher,
# the video player's notify state, the lighting's send thread.
TSAN_TESTS := kr_engine_ipc_server_test kr_engine_ipc_client_test kr_core_local_socket_test \
  kr_app_lan_push_test kr_app_lan_push_server_test kr_app_dispatcher_test kr_engine_player_test \
  kr_engine_led_sync_test kr_engine_led_clients_test
test-tsan:
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKR_TSAN=ON -DKR_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -R '^(IpcServer|IpcClient|LocalSocket|LanAcceptLoop|LanPushCommand|LanPushServer|Dispatcher|CommandArgs|PlayerTest|LedStep|LedWorker|LedFrame|LedSyncThread|OpenRgbClient|WebhookClient|LedHttp|RazerChromaClient|TcpConnect)\.'

test-frontend:
	cd frontend && KR_BUILD_DIR=$(abspath $(BUILD)) npm test

bench: bootstrap build
	scripts/run-benchmarks $(BUILD)

clean:
	rm -rf build build-asan build-fuzz build-tsan frontend/dist
