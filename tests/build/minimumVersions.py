#!/usr/bin/env python3
"""The build uses nothing newer than Ubuntu 22.04 ships (CMake 3.22, oneTBB
2021.5), and CMake's floor is the newest CMake feature that it uses.

No older CMake or oneTBB can be installed beside Debian 12's, so the build
files and the sources are searched for the features whose first version is
known: a CMake feature newer than the floor, a floor above 3.22 or above what
is used, a oneTBB feature newer than 2021.5 outside a version test, or a
oneTBB preview that the sources need and the flags file does not switch on,
each fails.

    minimumVersions.py <source dir>
"""
import pathlib
import re
import sys

UBUNTU_CMAKE = (3, 22)
UBUNTU_TBB = "2021.5"

# (pattern, first CMake version, what): the features up to the floor that
# set it, and the newer ones most likely to slip in.
CMAKE_FEATURES = [
    (r"\blist\s*\(\s*TRANSFORM\b", "3.12", "list(TRANSFORM)"),
    (r"\bstring\s*\(\s*JOIN\b", "3.12", "string(JOIN)"),
    (r"\bCONFIGURE_DEPENDS\b", "3.12", "file(GLOB CONFIGURE_DEPENDS)"),
    (r"\b(add|target)_link_options\s*\(", "3.13", "add_link_options()"),
    (r"\bmessage\s*\(\s*(NOTICE|VERBOSE|DEBUG|TRACE)\b", "3.15", "message(NOTICE)"),
    (r"\bfind_(program|library|path|file)\s*\([^)]*\bREQUIRED\b", "3.18", "find_program(REQUIRED)"),
    (r"\bfile\s*\(\s*CONFIGURE\b", "3.18", "file(CONFIGURE)"),
    (r"\bfile\s*\(\s*ARCHIVE_(CREATE|EXTRACT)\b", "3.18", "file(ARCHIVE_CREATE)"),
    (r"\bcmake_language\s*\(", "3.18", "cmake_language()"),
    (r"\bCOMMAND_ERROR_IS_FATAL\b", "3.19", "execute_process(COMMAND_ERROR_IS_FATAL)"),
    (r"\bstring\s*\(\s*JSON\b", "3.19", "string(JSON)"),
    (r"\bfile\s*\(\s*REAL_PATH\b", "3.19", "file(REAL_PATH)"),
    (r"\bcmake_path\s*\(", "3.20", "cmake_path()"),
    (r"\bctest\b[^\n]*--test-dir\b", "3.20", "ctest --test-dir"),
    (r"\bfile\s*\(\s*COPY_FILE\b", "3.21", "file(COPY_FILE)"),
    (r"\$<TARGET_RUNTIME_DLLS\b", "3.21", "$<TARGET_RUNTIME_DLLS>"),
    (r"\bENVIRONMENT_MODIFICATION\b", "3.22", "ENVIRONMENT_MODIFICATION"),
    (r"\bCOMPILE_WARNING_AS_ERROR\b", "3.24", "COMPILE_WARNING_AS_ERROR"),
    (r"\$<LINK_(LIBRARY|GROUP):", "3.24", "$<LINK_LIBRARY>"),
    (r"\$<PATH(_EQUAL)?:|\bPATH_EQUAL\b", "3.24", "$<PATH> and PATH_EQUAL"),
    (r"\b(FIND_PACKAGE_ARGS|OVERRIDE_FIND_PACKAGE)\b", "3.24", "FetchContent with find_package"),
    (r"\bcmake\b[^\n]*\s--fresh\b", "3.24", "cmake --fresh"),
    (r"\b(end)?block\s*\(", "3.25", "block()"),
    (r"\breturn\s*\(\s*PROPAGATE\b", "3.25", "return(PROPAGATE)"),
    (r"\bcmake\s+-E\s+env\s+--modify\b", "3.25", "cmake -E env --modify"),
    (r"\bcmake\s+-E\s+copy\s+-t\b", "3.26", "cmake -E copy -t"),
    (r"\$<(LIST|COMPILE_ONLY):|\bDEPENDS_EXPLICIT_ONLY\b", "3.27", "$<LIST>"),
    (r"\bctest\b[^\n]*\s(-j|--parallel)[ \t]*($|\s-)", "3.29", "ctest -j without a number"),
]

# oneTBB features newer than Ubuntu 22.04's, which need a version test.
TBB_FEATURES = [
    (r"\b(oneapi::)?tbb::attach\b", "2021.6", "tbb::attach (task_scheduler_handle{attach})"),
    (r"\bparallel_phase\b|\bleave_policy\b", "2022.1", "task_arena parallel phases"),
]

TBB_VERSION_TEST = re.compile(r"\bTBB_(INTERFACE_)?VERSION\w*")


def version(text):
    return tuple(int(part) for part in text.split("."))


def without_comments(text, marker):
    return "\n".join(line.split(marker, 1)[0] if marker in line else line
                     for line in text.splitlines())


def project_files(root):
    """Every file of the tree outside the build directories and the hidden
    ones, which are never walked: a configure running beside this test
    creates and removes scratch directories in them."""
    for top in sorted(root.iterdir()):
        if top.name.startswith(("build", ".")):
            continue
        if top.is_file():
            yield top
        else:
            yield from (path for path in sorted(top.rglob("*")) if path.is_file())


def build_files(root):
    for path in project_files(root):
        relative = path.relative_to(root)
        if (path.name == "CMakeLists.txt" or path.suffix == ".cmake" or relative.as_posix() == "Makefile"
                or (relative.parts[0] == "scripts" and len(relative.parts) == 2 and path.suffix == ".sh")
                or (relative.parts[0] == "tests" and path.suffix == ".sh")):
            yield path
    ci = root / ".ci"
    if ci.is_dir():
        yield from (path for path in sorted(ci.iterdir()) if path.is_file())


def sources(root):
    for path in project_files(root):
        if path.suffix in (".h", ".hpp", ".cpp", ".inc"):
            yield path


def guarded_lines(text):
    """(line number, code, inside a oneTBB version test) for each code line."""
    stack = []
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("//", 1)[0]
        directive = re.match(r"\s*#\s*(ifn?def|if|elif|else|endif)\b(.*)", code)
        if directive:
            keyword, condition = directive.groups()
            if keyword.startswith("if"):
                stack.append(condition)
            elif keyword == "elif" and stack:
                stack[-1] += " " + condition
            elif keyword == "endif" and stack:
                stack.pop()
        yield number, code, any(TBB_VERSION_TEST.search(c) for c in stack)


def main(root):
    faults = []

    floors = {}
    for path in build_files(root):
        for found in re.findall(r"cmake_minimum_required\s*\(\s*VERSION\s+([0-9.]+)",
                                path.read_text()):
            floors[path.relative_to(root)] = found
    floor = floors.get(pathlib.Path("CMakeLists.txt"))
    if floor is None:
        print("CMakeLists.txt states no cmake_minimum_required")
        return 1
    for path, found in floors.items():
        if found != floor:
            faults.append(f"{path}: cmake_minimum_required {found}, the root states {floor}")
    if version(floor) > UBUNTU_CMAKE:
        faults.append(f"CMake floor {floor} is newer than Ubuntu 22.04's CMake 3.22")

    newest = (0,)
    for path in build_files(root):
        text = without_comments(path.read_text(), "#")
        for pattern, first, what in CMAKE_FEATURES:
            if re.search(pattern, text, re.M):
                newest = max(newest, version(first))
                if version(first) > version(floor):
                    faults.append(f"{path.relative_to(root)}: {what} needs CMake {first}, "
                                  f"the floor is {floor}")
    if newest < version(floor):
        faults.append(f"CMake floor {floor}, but the newest feature used is of "
                      f"{'.'.join(map(str, newest))}")

    flags = (root / "host" / "compilerFlags.txt").read_text()
    for path in sources(root):
        text = path.read_text(errors="replace")
        for number, code, guarded in guarded_lines(text):
            for pattern, first, what in TBB_FEATURES:
                if re.search(pattern, code) and not guarded:
                    faults.append(f"{path.relative_to(root)}:{number}: {what} needs oneTBB {first} "
                                  f"(Ubuntu 22.04 has {UBUNTU_TBB}) and no version test")
        code = "\n".join(c for _, c, _ in guarded_lines(text))
        for macro in sorted(set(re.findall(r"\bTBB_PREVIEW_\w+", code))):
            if re.search(rf"#\s*define\s+{macro}\b", code):
                continue
            for flag_set, switch in (("gnu", "-D"), ("msvc", "/D")):
                line = re.search(rf"^{flag_set}:(.*)$", flags, re.M)
                if not line or not re.search(rf"(^|\s){switch}{macro}(=|\s|$)", line.group(1)):
                    faults.append(f"{path.relative_to(root)} needs {macro}, which the set "
                                  f"'{flag_set}' of host/compilerFlags.txt does not define")

    for fault in faults:
        print(fault)
    print(f"CMake floor {floor}; newest CMake feature used: {'.'.join(map(str, newest))}; "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]).resolve()))
