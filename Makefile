# A short front for developers; ./demo.sh and ./test.sh are the set-up
# commands that work on a fresh machine.
JOBS ?= $(shell nproc)

.PHONY: all linux windows asan fuzz threads bench demo test clean
.DEFAULT_GOAL := all

all: linux

linux windows asan fuzz threads:
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)

bench:
	bash scripts/install-deps.sh bench
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)

demo:
	./demo.sh

test:
	./test.sh

clean:
	rm -rf build
