"""Checks the layering that the build's targets declare.

  check_layers.py DEPS.dot

DEPS.dot is CMake's --graphviz output for the project. Fails (exit 1, one
line per fault) when a file under platform/ that belongs to a library
includes a header of internal/ or tests/, or includes a header of another
platform package that its library does not link, directly or through what
that links. A file's library is platform_<package>, or platform_<package>_<name>
for a file named <name>.cpp or <name>.h when that target exists (a part of a
package kept apart for the dependency it brings). Tests (*_test.cpp, test/ and testing/ folders) are left out:
they link test support of their own.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
NODE = re.compile(r'"(node\d+)" \[ label = "([^"\\]+)')
EDGE = re.compile(r'"(node\d+)" -> "(node\d+)"')


def links(dot_text):
    names = dict(NODE.findall(dot_text))
    graph = {name: set() for name in names.values()}
    for source, target in EDGE.findall(dot_text):
        graph[names[source]].add(names[target])
    return graph


def closure(graph, target):
    seen, todo = set(), [target]
    while todo:
        for next_target in graph.get(todo.pop(), ()):
            if next_target not in seen:
                seen.add(next_target)
                todo.append(next_target)
    return seen


def is_test(path):
    parts = path.relative_to(ROOT).parts
    return path.name.endswith("_test.cpp") or "test" in parts or "testing" in parts


def main():
    graph = links(pathlib.Path(sys.argv[1]).read_text())
    faults = []
    for path in sorted((ROOT / "platform").rglob("*")):
        if path.suffix not in (".h", ".cpp") or is_test(path):
            continue
        package = path.relative_to(ROOT).parts[1]
        target = f"platform_{package}_{path.stem}"
        if target not in graph:
            target = "platform_" + package
        linked = closure(graph, target)
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            parts = header.split("/")
            where = f"{path.relative_to(ROOT)}: includes {header}"
            if parts[0] in ("internal", "tests"):
                faults.append(f"{where}, which platform/ must not know")
            elif parts[0] == "platform" and len(parts) > 2 and parts[1] != package:
                if "platform_" + parts[1] not in linked:
                    faults.append(f"{where}, but {target} does not link platform::{parts[1]}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
