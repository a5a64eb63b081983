#!/usr/bin/env bash
# Fails, listing the files, when a C++ file of the repository differs from what the pinned
# clang-format (Debian's clang-format-19) makes of it under the project's .clang-format.
# With --fix, formats those files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-19
fix=false
[ "${1:-}" = "--fix" ] && fix=true
unformatted=()
while IFS= read -r -d '' file; do
    if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
        unformatted+=("$file")
    fi
done < <(git ls-files -z '*.cpp' '*.h')
if [ "${#unformatted[@]}" -eq 0 ]; then
    exit 0
fi
if "$fix"; then
    "$formatter" -i --style=file "${unformatted[@]}"
    exit 0
fi
echo "not formatted (scripts/check_format.sh --fix formats them):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
