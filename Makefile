# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing first (scripts/install-deps.sh).

.PHONY: run watch test test-tsan check-includes check-format deps deps-test build build-run build-test bench package fuzz clean

# Builds only the executable it runs: no tests, no benchmarks.
run: deps build-run
	./build/release/src/tarnwick run

# Rebuilds the dashboard script (web/src -> web/js) on every change while
# `make run` serves ./web; reload the page to see it.
watch: deps
	cd web && node build.mjs --watch

test: deps-test check-includes check-format build-test
	ctest --preset asan

# Each module's includes against its CMake DEPS and docs/modules.md; the
# first line tests the check itself on a small tree of its own.
check-includes:
	python3 scripts/check_includes_test.py
	python3 scripts/check-includes.py

# Every C++ file as .clang-format says; `scripts/check-format.sh --fix`
# formats them.
check-format:
	bash scripts/check-format.sh

# The whole suite under ThreadSanitizer, in build/tsan; not part of `make
# test`. Every process writes its reports to build/tsan/reports (the
# service sends its own standard streams to /dev/null), and any report
# fails the run. -Wno-tsan in the preset: Asio's fences, which TSan does
# not model, would otherwise warn in every file that includes Asio.
test-tsan: deps-test
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	rm -rf build/tsan/reports && mkdir -p build/tsan/reports
	ctest --preset tsan; status=$$?; \
	if [ -n "$$(ls build/tsan/reports)" ]; then \
	  cat build/tsan/reports/*; echo "ThreadSanitizer reports in build/tsan/reports"; exit 1; \
	fi; exit $$status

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
