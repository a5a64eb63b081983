#!/usr/bin/env bash
# Runs every test: the C++ files' formatting, then the C++ unit tests under the address and
# undefined-behaviour sanitizers, then the Python tests against the installed package
# (scikit-learn's estimator checks and the demo among them), the documentation site and its
# doctests, then a one-minute run of the model loader's fuzz target (clang 19, libFuzzer)
# seeded with real model files and half-minute runs of the Arrow and Parquet file inputs',
# seeded with small valid IPC files and streams and small valid Parquet files (and the inputs
# that once failed them); last, the Python tests again on Python 3.10 and 3.13, each
# installed from a built wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test,demo,plot,docs,dask g++ cmake libtbb-dev libgtest-dev clang-19 \
    libclang-rt-19-dev clang-format-19

# Every C++ file as the project's .clang-format lays it out.
scripts/check_format.sh
# Every include of the engine within what src/README.md lets its folder include.
python3 scripts/check_layers.py

build=build/tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMORAINE_BUILD_TESTS=ON \
    -DVELMORAINE_BUILD_MODULE=OFF -DVELMORAINE_SANITIZE=ON \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" > /dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# From another directory, so that the tests import the installed package, not the sources.
(cd tests/python && ../../.venv/bin/python -m pytest -q -p no:cacheprovider .)
# The documentation site, from a fresh environment with warnings as errors, then its examples
# (those of the pages and of the docstrings) as doctests.
.venv/bin/python -m sphinx -q -E -W --keep-going -b html docs build/docs
.venv/bin/python -m sphinx -q -E -W --keep-going -b doctest docs build/docs-doctest

fuzz=build/fuzz
cmake -S . -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORAINE_BUILD_FUZZ=ON -DVELMORAINE_BUILD_MODULE=OFF \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" > /dev/null
cmake --build "$fuzz" -j "$(nproc)" --target model_loader_fuzz model_seed_files \
    arrow_input_fuzz arrow_seed_files parquet_input_fuzz parquet_seed_files
# run_fuzz TARGET SEEDER SECONDS [KEPT]: runs TARGET on its corpus (build/fuzz/TARGET-corpus,
# grown across runs), seeded by what SEEDER writes and by the inputs in the directory KEPT
# (those that once crashed it, or took too much memory); a crashing input is kept as
# build/fuzz/TARGET-crash-* (or -oom-*).
run_fuzz() {
    local target="$1" seeder="$2" seconds="$3" kept=("${@:4}")
    mkdir -p "$fuzz/$target-seeds" "$fuzz/$target-corpus"
    "$fuzz/$seeder" "$fuzz/$target-seeds"
    "$fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$fuzz/$target-" "$fuzz/$target-corpus" "$fuzz/$target-seeds" \
        "${kept[@]}" 2> "$fuzz/$target.log" || { tail -n 40 "$fuzz/$target.log"; exit 1; }
    tail -n 1 "$fuzz/$target.log"
}
run_fuzz model_loader_fuzz model_seed_files 60
run_fuzz arrow_input_fuzz arrow_seed_files 30
run_fuzz parquet_input_fuzz parquet_seed_files 30 tests/fuzz/parquet_regressions

# The oldest and the newest supported Pythons (3.10, 3.13), each from a built wheel in a
# fresh environment of its own.
scripts/test_pythons.sh 3.10 3.13
