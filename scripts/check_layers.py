#!/usr/bin/env python3
"""Fails, listing each offending line, when a file under src/ includes a header of a folder
that src/README.md does not let its folder include, or when the table and the folders under
src/ disagree.

    python3 scripts/check_layers.py [SOURCE_DIR]
"""

import re
import sys
from pathlib import Path

ROW = re.compile(r"^\|\s*([a-z_]+)\s*\|.*\|\s*([a-z_, ]+?)\s*\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
SOURCES = (".h", ".cpp")


def allowed_includes(readme):
    """{folder: the folders it may include} from the table of the README."""
    table = {}
    for line in readme.read_text().splitlines():
        match = ROW.match(line)
        if match and match.group(1) != "folder":
            named = match.group(2).strip()
            table[match.group(1)] = set() if named == "nothing" else {
                name.strip() for name in named.split(",")}
    return table


def problems(src):
    readme = src / "README.md"
    table = allowed_includes(readme)
    if not table:
        return [f"{readme}: no table of folders found"]
    found = []
    folders = {path.name for path in src.iterdir()
               if path.is_dir() and any(f.suffix in SOURCES for f in path.rglob("*"))}
    found += [f"{readme}: folder {name} is not in the table" for name in sorted(folders - set(table))]
    found += [f"{readme}: the table names {name}, which is no folder of {src}"
              for name in sorted(set(table) - folders)]
    for folder, names in sorted(table.items()):
        found += [f"{readme}: {folder} may include {name}, which is not in the table"
                  for name in sorted(names - set(table))]
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES:
            continue
        folder = path.relative_to(src).parts[0]
        allowed = table.get(folder, set()) | {folder}
        for number, line in enumerate(path.read_text().splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in table and match.group(1) not in allowed:
                found.append(f"{path}:{number}: {folder} may not include {match.group(1)} "
                             f"({line.strip()})")
    return found


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    found = problems(src)
    if found:
        print("includes against the folders' layers (src/README.md says which are allowed):",
              file=sys.stderr)
        for problem in found:
            print(f"  {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
