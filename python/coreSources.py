"""Print the C++ sources of one core folder, one a line: every .cpp file
but the MEX entries (the files that define mexFunction), which only a host
with the MEX interface can build.  meson.build lists the extension's
sources with it, so that a source added to a core needs no edit here."""
import pathlib
import sys

folder = pathlib.Path(sys.argv[1])
for source in sorted(folder.glob("*.cpp")):
    if "mexFunction" not in source.read_text(encoding="utf-8"):
        print(source.as_posix())
