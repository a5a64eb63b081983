#!/usr/bin/env bash
# Tests the package on further Pythons (by default the oldest and the newest supported: 3.10
# and 3.13), each from a wheel that `python -m build --wheel` makes, installed into a fresh
# virtual environment of its own (.venv-3.10, ...) and tested from outside the source tree.
# Usage: scripts/test_pythons.sh [VERSION...]
set -euo pipefail
cd "$(dirname "$0")/.."

# An interpreter of the version: pythonX.Y on the PATH, else one of pyenv's.
find_python() {
    local version="$1" found
    found="$(command -v "python$version" 2>/dev/null || true)"
    if [ -n "$found" ] && "$found" -c 'import sys' 2>/dev/null; then
        echo "$found"
        return
    fi
    for found in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/"python$version"; do
        [ -x "$found" ] && { echo "$found"; return; }
    done
    echo "scripts/test_pythons.sh: no Python $version found (install it, or name others)" >&2
    return 1
}

versions=("$@")
[ "${#versions[@]}" -gt 0 ] || versions=(3.10 3.13)
for version in "${versions[@]}"; do
    python="$(find_python "$version")"
    venv=".venv-$version"
    wheels="build/wheels/$version"
    echo "Python $version ($python): wheel, fresh environment, tests"
    rm -rf "$venv" "$wheels"
    mkdir -p "$wheels"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip build
    CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "$venv/bin/python" -m build --wheel -o "$wheels" . \
        > "$wheels.log" 2>&1 || { tail -n 40 "$wheels.log"; exit 1; }
    wheel="$(ls "$wheels"/velmoraine-*.whl)"
    "$venv/bin/python" -m pip install -q "$wheel[test,demo,plot,dask]"
    (cd tests/python && "../../$venv/bin/python" -m pytest -q -p no:cacheprovider .)
done
