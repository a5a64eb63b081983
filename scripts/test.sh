#!/usr/bin/env bash
# Runs every test: the C++ unit tests under the address and undefined-behaviour sanitizers,
# then the Python tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test g++ cmake libtbb-dev libgtest-dev

build=build/tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMORAINE_BUILD_TESTS=ON \
    -DVELMORAINE_BUILD_MODULE=OFF -DVELMORAINE_SANITIZE=ON \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" > /dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# From another directory, so that the tests import the installed package, not the sources.
(cd tests/python && ../../.venv/bin/python -m pytest -q -p no:cacheprovider .)
