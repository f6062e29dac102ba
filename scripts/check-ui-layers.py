#!/usr/bin/env python3
"""Import layers of the interface (ui/src): fails on a module cycle, a folder cycle, or an
import that goes up the layers.

A folder is a top-level directory of ui/src; App.tsx, main.tsx and root/ together are the
folder "root". From the bottom: frame (bridge, commands, events, stores, widgets), then the
areas (every other folder), then layout, then root. frame imports no other folder, an area
imports frame and other areas but never layout or root, and layout never imports root. The
areas may use each other as long as no two of them do so both ways round (no folder cycle).
Tests (*.test.ts(x), src/test/, test-setup.ts) are left out, as tests/ is for src/.

  check-ui-layers.py               print what is wrong (if anything) and exit 1 on it
  check-ui-layers.py --graph       print every folder with the folders it imports
  check-ui-layers.py --why A B     print the import lines that make folder A depend on B
"""
import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "ui", "src")
IMPORT = re.compile(
    r"""(?:^|\n)[ \t]*(?:import|export)\b[^'";]*?\bfrom[ \t]*['"]([^'"]+)['"]"""
    r"""|(?:^|\n)[ \t]*import[ \t]*['"]([^'"]+)['"]"""
    r"""|\bimport\([ \t]*['"]([^'"]+)['"][ \t]*\)"""
)
SOURCE = (".ts", ".tsx")
ROOT_FILES = {"App.tsx", "main.tsx"}


def _load_components():
    spec = importlib.util.spec_from_file_location("check_layers", os.path.join(HERE, "check-layers.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod.components


components = _load_components()


def is_test(rel):
    name = rel.rsplit("/", 1)[-1]
    return rel.startswith("test/") or name == "test-setup.ts" or re.search(r"\.test\.tsx?$", name)


def folder_of(rel):
    parts = rel.split("/")
    if len(parts) == 1:
        return "root" if parts[0] in ROOT_FILES else None
    return parts[0]


def rank(folder):
    return {"frame": 0, "layout": 2, "root": 3}.get(folder, 1)


def resolve(here, spec, known):
    base = os.path.normpath(os.path.join(here, spec)).replace(os.sep, "/")
    for cand in (base, *(base + ext for ext in SOURCE), *(f"{base}/index{ext}" for ext in SOURCE)):
        if cand in known:
            return cand
    return None


def scan():
    """Returns {module: {imported module: line}} for the non-test modules of ui/src."""
    sources = []
    for dirpath, _, files in os.walk(ROOT):
        for name in files:
            if name.endswith(SOURCE) and not name.endswith(".d.ts"):
                rel = os.path.relpath(os.path.join(dirpath, name), ROOT).replace(os.sep, "/")
                if not is_test(rel):
                    sources.append(rel)
    known = set(sources)
    imports = {}
    for rel in sorted(sources):
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            text = f.read()
        deps = imports.setdefault(rel, {})
        for m in IMPORT.finditer(text):
            spec = m.group(1) or m.group(2) or m.group(3)
            if not spec.startswith("."):
                continue  # a package
            target = resolve(os.path.dirname(rel), spec, known)
            if target is None or target == rel:
                continue  # an asset, a style sheet, a test helper
            deps.setdefault(target, text.count("\n", 0, m.start() + (text[m.start()] == "\n")) + 1)
    return imports


def main(argv):
    imports = scan()
    folder_edges = {}
    for rel, deps in imports.items():
        src = folder_of(rel)
        if src is None:
            continue
        folder_edges.setdefault(src, {})
        for target, line in deps.items():
            dst = folder_of(target)
            if dst is None or dst == src:
                continue
            folder_edges[src].setdefault(dst, []).append((rel, line))
    succ = {a: set(deps) for a, deps in folder_edges.items()}
    nodes = set(folder_edges) | {b for deps in succ.values() for b in deps}

    if len(argv) == 3 and argv[0] == "--why":
        for f, line in folder_edges.get(argv[1], {}).get(argv[2], []):
            print(f"ui/src/{f}:{line}")
        return 0
    if argv[:1] == ["--graph"]:
        for a in sorted(nodes, key=lambda n: (rank(n), n)):
            print(f"{a}: {' '.join(sorted(succ.get(a, ()), key=lambda n: (rank(n), n)))}")
        return 0
    if argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2

    failed = False
    for a in sorted(folder_edges):
        for b in sorted(folder_edges[a]):
            if rank(b) > rank(a) or (a == "frame" and b != "frame"):
                failed = True
                f, line = folder_edges[a][b][0]
                more = len(folder_edges[a][b]) - 1
                print(f"{a} imports {b}, which is above it  (ui/src/{f}:{line}{f' and {more} more' if more else ''})")
    for comp in components(nodes, succ):
        if len(comp) > 1:
            failed = True
            print(f"folder cycle among {len(comp)} folders: {' '.join(comp)}")
            for a in comp:
                for b in sorted(succ.get(a, ())):
                    if b in comp:
                        f, line = folder_edges[a][b][0]
                        print(f"  {a} -> {b}  (ui/src/{f}:{line})")
    module_succ = {m: set(deps) for m, deps in imports.items()}
    for comp in components(set(imports), module_succ):
        if len(comp) > 1:
            failed = True
            print(f"module cycle among {len(comp)} modules:")
            for a in comp:
                for b in sorted(module_succ[a]):
                    if b in comp:
                        print(f"  ui/src/{a}:{imports[a][b]} imports {b}")
    if failed:
        print("see scripts/check-ui-layers.py --why A B for every import behind a folder edge", file=sys.stderr)
        return 1
    print(f"interface layers: {len(imports)} modules in {len(nodes)} folders of ui/src, no cycle, none imports upwards")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
