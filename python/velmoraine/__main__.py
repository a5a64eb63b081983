"""`python -m velmoraine`: the `velmoraine` command."""

import sys

from velmoraine._cli import main

if __name__ == "__main__":
    sys.exit(main())
