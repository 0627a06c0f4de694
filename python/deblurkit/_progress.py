"""Progress of a long call on the calling thread: a bar where a terminal is
attached (tqdm, when installed), otherwise a line at most once a second."""

from __future__ import annotations

import sys
import time


class Progress:
    """Counts units of work toward a total; ``update(done)`` sets the count."""

    def __init__(self, title: str, total: int, unit: str, *, stream=None) -> None:
        self.title = title
        self.total = max(int(total), 0)
        self.unit = unit
        self.stream = stream if stream is not None else sys.stderr
        self.started = time.monotonic()
        self.last_line = self.started
        self.done = 0
        self.bar = None
        if getattr(self.stream, "isatty", lambda: False)():
            try:
                from tqdm import tqdm
            except ImportError:
                tqdm = None
            if tqdm is not None:
                self.bar = tqdm(total=self.total, desc=title, unit=unit, file=self.stream,
                                leave=True, dynamic_ncols=True)

    def say(self, text: str) -> None:
        if self.bar is not None:
            self.bar.write(f"{self.title}: {text}", file=self.stream)
        else:
            print(f"{self.title}: {text}", file=self.stream, flush=True)

    def update(self, done: int, extra: str = "") -> None:
        done = int(done)
        if self.bar is not None:
            if done > self.done:
                self.bar.update(done - self.done)
            self.done = done
            return
        self.done = done
        now = time.monotonic()
        if now - self.last_line < 1.0:
            return
        self.last_line = now
        elapsed = now - self.started
        left = f"{elapsed * (self.total - done) / done:.1f} s" if done > 0 else "unknown"
        self.say(f"{extra}{done} of {self.total} {self.unit}, {elapsed:.1f} s elapsed, {left} left")

    def close(self, text: str | None = None) -> None:
        if self.bar is not None:
            self.bar.close()
            self.bar = None
        if text:
            self.say(text)

    def seconds(self) -> float:
        return time.monotonic() - self.started


class CallReport:
    """What a verbose core call shows: its start, progress and end lines (the
    Octave module's), or on a terminal the start and end lines around a bar
    of the work done."""

    def __init__(self, title: str, unit: str, *, stream=None) -> None:
        self.title = title
        self.unit = unit
        self.stream = stream if stream is not None else sys.stderr
        self.progress = None

    def start(self, line: str, total: int) -> None:
        self.progress = Progress(self.title, total, self.unit, stream=self.stream)
        self._show(line)

    def update(self, done: int, line: str) -> None:
        if self.progress.bar is not None:
            self.progress.update(done)
        elif line:
            self._show(line)

    def finish(self, line: str) -> None:
        self.progress.close()
        self._show(line)

    def _show(self, line: str) -> None:
        print(line, file=self.stream, flush=True)
