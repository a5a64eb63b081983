#!/usr/bin/env bash
# Installs what a fresh machine lacks and installs velmoraine into ./.venv.
# Usage: scripts/setup.sh EXTRAS DEBIAN_PACKAGE...
set -euo pipefail
cd "$(dirname "$0")/.."

extras="$1"
shift
missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get install -y -q "${missing[@]}" \
        || { $sudo apt-get update -q && $sudo apt-get install -y -q "${missing[@]}"; }
fi

[ -x .venv/bin/python ] || python3 -m venv .venv
target="."
[ -z "$extras" ] || target=".[${extras}]"
.venv/bin/python -m pip install -q "$target"
