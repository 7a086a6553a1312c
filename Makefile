# Tarvolen AI: one program in two halves. Every target first installs what is missing.
SHELL := /bin/bash
BUILD := $(CURDIR)/build
# ccache, where the machine has it, keeps rebuilds of unchanged sources quick (several work
# trees of one machine share its cache); the build does not need it.
CCACHE := $(shell command -v ccache 2>/dev/null)
CMAKE_FLAGS ?= -DTARVOLEN_WERROR=ON $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE))

.PHONY: all deps build ui native run test test-native test-fuzz test-ui test-e2e bench clean

all: build

deps:
	@bash scripts/install-deps.sh

ui: deps
	@cd ui && npm run --silent build

native: ui
	@cmake -S native -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@ninja -C $(BUILD) --quiet

build: native

run: build
	@bash scripts/run-app.sh

test: build
	@$(MAKE) --no-print-directory test-native test-fuzz test-ui test-e2e

test-native:
	@cd $(BUILD) && ctest --output-on-failure -j8

# The request-line and proxy-head parsers under libFuzzer, a few seconds each, built with
# clang in a directory of their own.
FUZZ_SECONDS ?= 10
test-fuzz: deps
	@CC=clang CXX=clang++ cmake -S native/fuzz -B $(BUILD)/fuzz -G Ninja >/dev/null
	@ninja -C $(BUILD)/fuzz --quiet
	@bash native/fuzz/run.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

test-ui:
	@cd ui && npm run --silent layers && npm test --silent

test-e2e:
	@bash e2e/run-tests.sh

bench: build
	@for b in $(BUILD)/tarvolen_bench_*; do [[ -x $$b ]] && { echo "== $$(basename $$b)"; $$b; }; done; true
	@echo "== trigger_server_bench"; BUILD=$(BUILD) bash native/bench/trigger_server_bench.sh
	@bash e2e/run-bench.sh

clean:
	rm -rf $(BUILD) ui/dist
