"""Progress of a long call on the calling thread: a bar where a terminal is
attached (tqdm, when installed), otherwise a line at most once a second."""

from __future__ import annotations

import sys
import time


def _tqdm():
    """tqdm's bar class, or None when it is not installed."""
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


def on_terminal(stream) -> bool:
    """True when a bar can be drawn on `stream`: a terminal, and tqdm installed."""
    return bool(getattr(stream, "isatty", lambda: False)()) and _tqdm() is not None


def terminal_bar(stream, title: str, total: int, unit: str):
    """A tqdm bar on `stream` when it is a terminal, else None.  It is drawn
    only when updated (miniters=1 keeps tqdm's monitor thread from redrawing
    it), so that every line comes from the calling thread."""
    if not on_terminal(stream):
        return None
    return _tqdm()(total=total, desc=title, unit=unit, file=stream, leave=True,
                   dynamic_ncols=True, miniters=1)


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
        self.bar = terminal_bar(self.stream, title, self.total, unit)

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


class StageReport:
    """What a verbose kernel estimate shows: the lines of estimateKernel in
    Octave, as the core hands them on; on a terminal the same lines with a
    bar over each stage of counted work (the retrieval's tries, the
    refinement's scales) in place of the lines that only count that work.
    The core's binding calls it from the calling thread alone."""

    STAGES = {"tries": ("Kelvane", "iterations"), "scales": ("estimateKernel", "scales")}

    def __init__(self, *, stream=None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.terminal = on_terminal(self.stream)
        self.bar = None

    def line(self, text: str) -> None:
        if self.bar is not None:
            self.bar.write(text, file=self.stream)
        else:
            print(text, file=self.stream, flush=True)

    def tick(self, text: str) -> None:
        if not self.terminal:
            self.line(text)

    def begin(self, stage: str, total: int, seconds_ago: float = 0.0) -> None:
        self.close()
        title, unit = self.STAGES[stage]
        self.bar = terminal_bar(self.stream, title, int(total), unit)
        if self.bar is not None:   # its rate counts from the stage's start
            self.bar.start_t -= max(float(seconds_ago), 0.0)

    def advance(self, done: int) -> None:
        if self.bar is not None and done > self.bar.n:
            self.bar.update(done - self.bar.n)

    def end(self, done: int) -> None:
        self.advance(done)
        self.close()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
            self.bar = None
