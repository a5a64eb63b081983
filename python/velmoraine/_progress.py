"""How far long work has come, in words: the rate and the time left that the estimators'
verbose fits and the command line's progress bars show."""

from __future__ import annotations

import sys
import time
from typing import TextIO


def seconds_left(done: float, total: float, elapsed: float) -> float | None:
    """The time the rest takes at the rate so far; None before anything is done."""
    if done <= 0 or elapsed <= 0:
        return None
    return max(total - done, 0) * elapsed / done


def clock(seconds: float) -> str:
    """Seconds as m:ss, or h:mm:ss from an hour: 7 is "0:07", 3725 is "1:02:05"."""
    whole = int(seconds + 0.5)
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02}:{secs:02}" if hours else f"{minutes}:{secs:02}"


class FitReport:
    """A fit's progress as lines on a stream, at most one every `interval` seconds and one
    at the end: "velmoraine: 120/400 trees, 3.1 s, about 7 s left"."""

    def __init__(self, stream: TextIO | None = None, interval: float = 1.0) -> None:
        self.stream = stream
        self.interval = interval
        self.start = time.monotonic()
        self.last = self.start

    def __call__(self, done: int, total: int) -> None:
        now = time.monotonic()
        if done < total and now - self.last < self.interval:
            return
        self.last = now
        elapsed = now - self.start
        line = f"velmoraine: {done:,}/{total:,} trees, {elapsed:.1f} s"
        left = seconds_left(done, total, elapsed)
        if done < total and left is not None:
            line += f", about {left:.0f} s left"
        stream = sys.stderr if self.stream is None else self.stream
        print(line, file=stream, flush=True)
