"""`python -m velmoraine`: the `velmoraine` command."""

import sys

if __name__ == "__main__":
    try:
        from velmoraine._cli import script
    except KeyboardInterrupt:
        sys.stderr.write("velmoraine: interrupted\n")
        sys.exit(130)
    sys.exit(script())
