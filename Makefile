# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first (scripts/install-deps.sh).

.PHONY: run test deps build build-test bench clean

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

clean:
	rm -rf build
