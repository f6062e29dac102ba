# Entry points for developers and CI. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps ui build run test test-cpp test-ui test-e2e bench check-sanitize format clean package

# The interface is built again only when one of its inputs changed.
UI_INPUTS := $(shell find ui/src ui/public -type f 2>/dev/null) ui/index.html ui/package.json \
  ui/package-lock.json ui/tsconfig.json ui/vite.config.ts

deps:
	bash scripts/install-deps.sh

ui: deps ui/dist/index.html

ui/dist/index.html: $(UI_INPUTS) | deps
	cd ui && npm run build
	touch $@

build: ui
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orlo-desktop $(ARGS)

test: build
	bash scripts/run-tests.sh $(BUILD)

bench: build
	./$(BUILD)/orlo_bench
	cd ui && ORLO_TESTHOST=$(CURDIR)/$(BUILD)/orlo-desktop-testhost node bench/chat-render.bench.mjs

# Every C++ suite under ASan + UBSan (build-asan), then the ThreadSanitizer suite (build-tsan).
check-sanitize: ui
	JOBS=$(JOBS) bash scripts/check-sanitize.sh

# The style is .clang-format at the top of the tree.
format:
	@command -v clang-format >/dev/null || { echo "clang-format is missing: apt-get install clang-format" >&2; exit 1; }
	find src tests bench tools -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

# The Debian package (build/orlo-desktop_<version>_<arch>.deb); install it with
# `sudo apt install ./build/orlo-desktop_*.deb`.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-tsan-full build-fuzz ui/dist
