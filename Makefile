# The two set-up commands are `make demo` and `make test`; both install what is
# missing, build and run.
.PHONY: deps deps-demo build build-demo demo live test bench fuzz install package docs clean

# Where `make install` puts the framework's package (docs/first-module.md uses it).
PREFIX ?= /usr/local

deps:
	@scripts/install-deps

deps-demo:
	@scripts/install-deps demo

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default

# Only what the demo runs: kvxhost and the libraries (tests and benchmarks come with `make test`).
build-demo: deps-demo
	cmake --preset default >/dev/null
	cmake --build --preset default --target demo

demo: build-demo
	@scripts/run-demo

live: build-demo
	@scripts/run-live

test: deps
	@scripts/run-tests

bench: build
	@scripts/run-benchmarks

fuzz: deps
	@scripts/run-fuzzers $${FUZZ_SECONDS:-300}

# The API reference (Doxygen: the framework's headers and docs/) in build/api/html; a
# warning fails it.
docs: deps
	cmake --preset default >/dev/null
	cmake --build --preset default --target docs

install: build
	cmake --install build --prefix "$(PREFIX)"

# The Debian package of the SDK: build/package/kvx-sdk_<version>_amd64.deb.
package: build
	cd build && cpack -B package

clean:
	rm -rf build build-asan build-tsan build-windows build-fuzz out
