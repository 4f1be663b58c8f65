#!/usr/bin/env python3
"""Checks the includes of src/ against the module table in src/modules.cmake.

Fails when a file includes a module of a higher layer, a module its target does not declare,
or a library its target does not declare; when a header directly in a module's folder needs a
module or library that is declared only PRIVATE; when a declaration is not used by any include;
and when the table itself declares a higher layer, an unknown module or a cycle.

Usage: check_layers.py [--graph] [repository root]
With --graph it also prints, per module, the modules its includes reach.
"""
import os
import re
import sys

# Headers of outside libraries, by the first component of their include path, and the library
# item of the module table that provides them.
LIBRARY_HEADERS = {
    "fmt": "fmt::fmt",
    "openssl": "OpenSSL::Crypto",
    "nlohmann": "nlohmann_json::nlohmann_json",
    "curl": "CURL::libcurl",
    "libsecret": "PkgConfig::SECRET",
    "gio": "PkgConfig::GLIB",
    "glib": "PkgConfig::GLIB",
    "glib.h": "PkgConfig::GLIB",
    "gtk": "PkgConfig::GUI",
    "gdk": "PkgConfig::GUI",
    "webkit2": "PkgConfig::GUI",
    "libayatana-appindicator": "PkgConfig::GUI",
    "libnotify": "PkgConfig::GUI",
    "httplib.h": "PkgConfig::HTTPLIB",
    "unicode": "ICU::uc",
}

KEYWORDS = {"LAYER", "FOLDER", "SOURCES", "EXCLUDE", "PUBLIC", "PRIVATE", "PROGRAM", "GENERATED"}
FLAGS = {"PROGRAM", "GENERATED"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


class Module:
    def __init__(self, name):
        self.name = name
        self.layer = None
        self.folder = name
        self.sources = []
        self.exclude = []
        self.public = []
        self.private = []
        self.program = False
        self.generated = False

    def declared(self):
        return self.public + self.private


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_table(path):
    text = strip_comments(open(path, encoding="utf-8").read())
    modules = {}
    for call in re.finditer(r"zelto_module\s*\(([^)]*)\)", text):
        words = call.group(1).split()
        m = Module(words[0])
        key = None
        for w in words[1:]:
            if w in FLAGS:
                setattr(m, w.lower(), True)
                key = None
            elif w in KEYWORDS:
                key = w
            elif key == "LAYER":
                m.layer = int(w)
            elif key == "FOLDER":
                m.folder = w
            elif key in ("SOURCES", "EXCLUDE", "PUBLIC", "PRIVATE"):
                getattr(m, key.lower()).append(w)
            else:
                raise SystemExit(f"{path}: {m.name}: unexpected word {w!r}")
        if not m.sources and not m.generated:
            m.sources = [m.folder]
        modules[m.name] = m
    return modules


def check_table(modules, errors):
    for m in modules.values():
        if m.layer is None:
            errors.append(f"table: {m.name} has no LAYER")
            continue
        for dep in m.declared():
            if "::" in dep:
                continue
            d = modules.get(dep)
            if d is None:
                errors.append(f"table: {m.name} declares the unknown module {dep}")
            elif d.program:
                errors.append(f"table: {m.name} declares the program {dep}")
            elif d.layer > m.layer:
                errors.append(
                    f"table: {m.name} (layer {m.layer}) declares {dep} of the higher layer {d.layer}")
    # A cycle among the declarations, found by a depth-first walk.
    state = {}

    def walk(name, path):
        state[name] = "open"
        for dep in modules[name].declared():
            if dep not in modules:
                continue
            if state.get(dep) == "open":
                errors.append("table: cycle " + " -> ".join(path + [dep]))
            elif dep not in state:
                walk(dep, path + [dep])
        state[name] = "done"

    for name in modules:
        if name not in state:
            walk(name, [name])


def owner_of(rel, modules):
    """The module a file of src/ belongs to: an explicit .cpp entry, else the module that builds
    its folder, else the library whose include folder it is in."""
    folder = os.path.dirname(rel)
    for m in modules.values():
        if rel in m.sources:
            return m
    for m in modules.values():
        if folder in m.sources and not m.program:
            return m
    for m in modules.values():
        if m.folder == rel.split("/")[0] and not m.program and not m.generated:
            return m
    return None


def main():
    args = sys.argv[1:]
    graph = "--graph" in args
    args = [a for a in args if a != "--graph"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    table_path = os.path.join(src, "modules.cmake")
    modules = read_table(table_path)
    errors = []
    check_table(modules, errors)
    by_folder = {}
    for m in modules.values():
        if not m.program:
            by_folder.setdefault(m.folder, []).append(m)

    used = {name: set() for name in modules}         # declared items some include needs
    # What the public headers need: per include, the declared items that provide it.
    header_needs = {name: set() for name in modules}

    for dirpath, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, src)
            m = owner_of(rel, modules)
            if m is None:
                errors.append(f"src/{rel}: belongs to no module of the table")
                continue
            if m.exclude and rel in m.exclude:
                continue
            public_header = f.endswith(".h") and os.path.dirname(rel) == m.folder
            text = open(path, encoding="utf-8", errors="replace").read()
            for lineno, match in (
                    (text.count("\n", 0, mt.start()) + 1, mt) for mt in INCLUDE.finditer(text)):
                where = f"src/{rel}:{lineno}"
                kind, target = match.group(1), match.group(2)
                first = target.split("/")[0]
                if kind == "<":
                    lib = LIBRARY_HEADERS.get(first)
                    if lib is None:
                        continue  # the standard library and the system's own headers
                    if lib not in m.declared():
                        errors.append(f"{where}: includes <{target}>, but {m.name} does not "
                                      f"declare {lib}")
                        continue
                    used[m.name].add(lib)
                    if public_header:
                        header_needs[m.name].add((lib,))
                    continue
                if "/" not in target:
                    continue  # a file beside the includer
                if first == m.folder:
                    continue
                providers = by_folder.get(first)
                if not providers:
                    errors.append(f'{where}: includes "{target}" of no module')
                    continue
                layer = min(p.layer for p in providers)
                if layer > m.layer:
                    errors.append(f'{where}: includes "{target}" upward: {m.name} is layer '
                                  f'{m.layer}, {first} is layer {layer}')
                    continue
                declared = [p.name for p in providers if p.name in m.declared()]
                if not declared:
                    errors.append(f'{where}: includes "{target}", but {m.name} does not '
                                  f'declare {first}')
                    continue
                used[m.name].update(declared)
                if public_header:
                    header_needs[m.name].add(tuple(declared))

    for m in modules.values():
        if m.generated:
            continue
        for dep in m.declared():
            d = modules.get(dep)
            # A module of the same folder (a program and its library, the GUI part of
            # platform) is included under the includer's own folder name.
            same_folder = d is not None and d.folder == m.folder
            if dep in LIBRARY_HEADERS.values() and dep not in used[m.name]:
                errors.append(f"table: {m.name} declares {dep}, but none of its files "
                              f"includes it")
            elif d is not None and not same_folder and dep not in used[m.name]:
                errors.append(f"table: {m.name} declares {dep}, but none of its files "
                              f"includes it")
        needed = set()
        for providers in sorted(header_needs[m.name]):
            needed.update(providers)
            if not m.program and not any(p in m.public for p in providers):
                errors.append(f"table: a header of {m.name} includes {providers[0]}, which it "
                              f"declares PRIVATE: it must be PUBLIC")
        for dep in m.public:
            d = modules.get(dep)
            if d is not None and d.folder == m.folder:
                continue
            if (d is not None or dep in LIBRARY_HEADERS.values()) and dep not in needed:
                errors.append(f"table: {m.name} declares {dep} PUBLIC, but no header of its "
                              f"folder includes it: make it PRIVATE")

    if graph:
        for m in sorted(modules.values(), key=lambda m: (m.layer or 0, m.name)):
            reached = sorted(d for d in used[m.name] if d in modules)
            print(f"{m.layer} {m.name} -> {' '.join(reached) or '(nothing)'}")
    for e in errors:
        print(e)
    if errors:
        print(f"layering check: {len(errors)} problem(s)")
        return 1
    print(f"layering check: {len(modules)} modules, every include of src/ follows the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
