"""`python -m velmoraine`: the `velmoraine` command."""

import sys

from velmoraine._cli import script

if __name__ == "__main__":
    sys.exit(script())
