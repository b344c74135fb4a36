# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first (scripts/install-deps.sh).

.PHONY: run test deps build build-test bench fuzz clean

run: deps build
	./build/release/src/tarnwick run

test: deps build-test
	ctest --preset asan

deps:
	bash scripts/install-deps.sh

build:
	cmake --preset release >/dev/null
	cmake --build --preset release

build-test:
	cmake --preset asan >/dev/null
	cmake --build --preset asan

bench: deps build
	bash bench/run.sh

# libFuzzer targets need clang 16 (clang 14 cannot compile std::expected of
# GCC 12's library); the define tells libstdc++ that clang 16 has what it needs.
fuzz: deps
	FUZZ=1 bash scripts/install-deps.sh
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

clean:
	rm -rf build
