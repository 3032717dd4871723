# make test : install what is missing, build, run every test (unit tests and end-to-end under Wine)
# make run  : install what is missing, build, run the program under Wine (ARGS="/r /z file /t 10 /x")
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test run bench clean format

all: build

deps:
	@./scripts/ensure-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	QV_BUILD=$(abspath $(BUILD)) ./scripts/run-tests.sh

run: build
	QV_BUILD=$(abspath $(BUILD)) ./scripts/run-program.sh $(ARGS)

bench: build
	@./scripts/ensure-deps.sh fio
	QV_BUILD=$(abspath $(BUILD)) ./bench/run-bench.sh

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
