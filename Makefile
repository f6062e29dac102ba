# Entry points for developers and CI. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps ui build run test test-cpp test-ui test-e2e bench check-sanitize format clean

deps:
	bash scripts/install-deps.sh

ui: deps
	cd ui && npm run build

build: ui
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orlo-desktop $(ARGS)

test: build
	bash scripts/run-tests.sh $(BUILD)

bench: build
	./$(BUILD)/orlo_bench

# Every C++ suite under ASan + UBSan (build-asan), then the ThreadSanitizer suite (build-tsan).
check-sanitize: ui
	JOBS=$(JOBS) bash scripts/check-sanitize.sh

# The style is .clang-format at the top of the tree.
format:
	@command -v clang-format >/dev/null || { echo "clang-format is missing: apt-get install clang-format" >&2; exit 1; }
	find src tests bench tools -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-asan build-tsan ui/dist
