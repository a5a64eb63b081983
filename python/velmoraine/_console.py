"""What the command line and the demonstration both show a person at a terminal: the
failure said in one line, progress bars, file prediction with a bar, and the most important
columns of a model."""

from __future__ import annotations

import sys
import time
from typing import Any, TextIO

from velmoraine._progress import clock, seconds_left


class Failure(Exception):
    """A failure of the work, said in one line."""


class ProgressBar:
    """A bar redrawn in place on a terminal, at most `rate` times a second, with the rate of
    the work in `unit`s a second and the time left at that pace; silent when the stream is
    not a terminal. Use as a context manager so that the line is ended."""

    WIDTH = 30

    def __init__(self, label: str, unit: str, stream: TextIO | None = None,
                 rate: float = 10.0) -> None:
        self.label = label
        self.unit = unit
        self.stream = sys.stderr if stream is None else stream
        self.shown = is_terminal(self.stream)
        self.interval = 1.0 / rate
        self.start = time.monotonic()
        self.last = float("-inf")
        self.drawn = False

    def __enter__(self) -> ProgressBar:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def update(self, fraction: float, done: float, note: str) -> None:
        """Draws `fraction` of the work done, `done` units of it so far, and `note`."""
        if not self.shown:
            return
        now = time.monotonic()
        if fraction < 1.0 and now - self.last < self.interval:
            return
        self.last = now
        fraction = min(max(fraction, 0.0), 1.0)
        filled = round(fraction * self.WIDTH)
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        elapsed = now - self.start
        if done > 0 and elapsed > 0:
            note += f", {done / elapsed:,.0f} {self.unit}/s"
            left = seconds_left(fraction, 1.0, elapsed)
            if fraction < 1.0 and left is not None:
                note += f", {clock(left)} left"
        self.stream.write(f"\r{self.label} [{bar}] {fraction:4.0%} {note}\x1b[K")
        self.stream.flush()
        self.drawn = True

    def close(self) -> None:
        if self.drawn:
            self.stream.write("\n")
            self.stream.flush()
            self.drawn = False


def is_terminal(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def predict_file(estimator: Any, input: str, output: str, batch_size: int = 65536,
                 proba: bool = False) -> int:
    """`estimator.predict_file` with a progress bar by batches; returns the rows predicted."""
    done = [0]
    with ProgressBar("predicting", "rows") as bar:
        def progress(rows: int, fraction: float) -> None:
            done[0] = rows
            bar.update(fraction, rows, f"{rows:,} rows")

        estimator.predict_file(input, output, batch_size, proba, progress=progress)
    return done[0]


def top_importances(estimator: Any, count: int = 5) -> str:
    """The `count` columns of highest importance, as "name 0.123, ..."."""
    importances = estimator.feature_importances_
    order = sorted(range(len(importances)), key=lambda i: -importances[i])[:count]
    names = estimator.feature_names_in_
    return ", ".join(f"{names[i]} {importances[i]:.3f}" for i in order)
