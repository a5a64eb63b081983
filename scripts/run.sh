#!/usr/bin/env bash
# Sets up velmoraine on this machine and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo,plot g++ cmake libtbb-dev
cd /tmp && exec "$OLDPWD/.venv/bin/velmoraine" demo
