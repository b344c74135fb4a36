# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first (scripts/install-deps.sh).

.PHONY: run watch test deps deps-test build build-run build-test bench package fuzz clean

# Builds only the executable it runs: no tests, no benchmarks.
run: deps build-run
	./build/release/src/tarnwick run

# Rebuilds the dashboard script (web/src -> web/js) on every change while
# `make run` serves ./web; reload the page to see it.
watch: deps
	cd web && node build.mjs --watch

test: deps-test build-test
	ctest --preset asan

deps:
	bash scripts/install-deps.sh

# What only the tests and the package need besides: dpkg-dev, lintian.
deps-test:
	TARNWICK_DEPS=test bash scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

build-run:
	cmake --preset release >/dev/null
	cmake --build --preset release --target tarnwick

build-test:
	cmake --preset asan >/dev/null
	cmake --build --preset asan

# Every benchmark there is (bench/run.sh builds what they run).
bench: deps
	bash bench/run.sh

# The Debian package tarnwick_<version>_amd64.deb, in build/release.
package: deps-test build-run
	bash packaging/build-deb.sh build/release/src/tarnwick build/release

# libFuzzer targets need clang 16 (clang 14 cannot compile std::expected of
# GCC 12's library); the define tells libstdc++ that clang 16 has what it needs.
fuzz: deps
	FUZZ=1 bash scripts/install-deps.sh
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

clean:
	rm -rf build
