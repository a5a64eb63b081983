"""Hypothesis profiles of the property tests (test_properties.py).

The default profile, "quick", replays one fixed sequence of examples (derandomize), a
hundred per test, so that the suite is reproducible and takes a minute or so. A longer search
with fresh random examples on every run:

    cd tests/python
    VELMORAINE_HYPOTHESIS_PROFILE=long ../../.venv/bin/python -m pytest -q test_properties.py

Neither keeps an example database: a failure prints the arguments that reproduce it, which
belong in the test as an ``@example``.
"""

import os

from hypothesis import settings

# An example fits forests, in a few milliseconds or in much more on a busy machine: no
# deadline.
_COMMON = dict(deadline=None, database=None)

settings.register_profile("quick", max_examples=100, derandomize=True, **_COMMON)
settings.register_profile("long", max_examples=1000, print_blob=True, **_COMMON)
settings.load_profile(os.environ.get("VELMORAINE_HYPOTHESIS_PROFILE", "quick"))
