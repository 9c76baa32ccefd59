# The two commands of the README: `make demo` and `make test`. Both install what a
# fresh Debian 12 machine lacks (as root), configure and build first; each installs
# only what it uses (`make -n demo` shows the list).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The tool and the simulated server it runs on in the demo: compiler, build system,
# libxml2, libpci and the PCI ID database, nlohmann-json, unshare and mount.
DEMO_PACKAGES = g++ cmake make pkg-config libxml2-dev libpci-dev pciutils nlohmann-json3-dev \
                util-linux mount
# The tests besides: GoogleTest, the tools the end-to-end tests call (perl, pgrep,
# xmllint, jq for the automation checks of docs/json.md), the man page's lint and the
# package's checks, and the fleet test (the rollout playbook, its lint, an install from
# the .deb with apt, an unreachable SSH host, and the fleet page in a browser).
TEST_PACKAGES = googletest libgtest-dev perl procps libxml2-utils jq mandoc lintian dpkg-dev file \
                ansible-core ansible-lint python3-apt openssh-client chromium
# The fuzz targets are built with clang and its libFuzzer runtime.
FUZZ_PACKAGES = clang libclang-rt-14-dev
# The Debian package: what cpack calls (dpkg-shlibdeps, file).
PACKAGE_PACKAGES = dpkg-dev file
DEB_PACKAGES = $(DEMO_PACKAGES) $(TEST_PACKAGES)

.PHONY: all deps demo-deps install-packages build demo test clean fuzz

all: build

deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEB_PACKAGES) $(FUZZ_PACKAGES)"

demo-deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEMO_PACKAGES)"

install-packages:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demo needs: the tool, the stand-ins, the demo and quillex-sim (no tests).
DEMO_TARGETS = quillex quillex_sim_flint quillex_sim_getvltxinfo quillex_sim_demo quillex-sim
demo: demo-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	./sim/demo.sh $(BUILD)

# The whole suite (labels `unit` and `e2e`) runs twice: against the normal build and
# against a build of the binary and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (the fleet rollout, a playbook around the binary, and the
# plan-equals-run comparison on generated machines, label `plan_run`, run once).
# Then the fuzz targets are built with clang and replay
# their seed corpora (label `fuzz`, each bounded by its ctest timeout).
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLEX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE 'fleet|plan_run'
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DQUILLEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD)/fuzz --output-on-failure -j $(JOBS)

# The Debian package quillex_<version>-1_<arch>.deb, built in $(BUILD) from only what it
# holds (stripped binary, man page, copyright, changelog, README, the JSON reference and
# the Ansible role; dependencies found by dpkg-shlibdeps). No test is built.
.PHONY: package
package:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEMO_PACKAGES) $(PACKAGE_PACKAGES)"
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target quillex quillex_man quillex_changelog
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# Every fuzz target for a bounded time (FUZZ_SECONDS each); prints executions and findings.
FUZZ_SECONDS ?= 60
fuzz:
	@$(MAKE) --no-print-directory install-packages PACKAGES="cmake make libxml2-dev libpci-dev $(FUZZ_PACKAGES)"
	./bench/fuzz-report.sh 100000000 $(FUZZ_SECONDS)
