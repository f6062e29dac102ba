#!/usr/bin/env python3
"""Folder-level include dependencies of src/: fails when folders form a cycle, or when a folder
includes one that is not below it in the documented order (docs/architecture.md, "Layers").

A folder is a top-level directory of src/ (src/shell/gtk counts as shell). An edge A -> B
means a file under A includes "B/...". Quoted includes are resolved as the compiler does:
first beside the including file, then from src/. In the documented order each line of the
block under "## Layers" is one layer, the top first; a folder may include only folders of
the layers under its own, and every folder of src/ must be in one.

  check-layers.py               print what is wrong (if anything) and exit 1 on it
  check-layers.py --graph       print every folder with the folders it includes
  check-layers.py --why A B     print the include lines that make A depend on B
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "architecture.md")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def folder_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else None


def scan():
    """Returns {folder: {dep: [(file, line)]}}."""
    sources = []
    for dirpath, _, files in os.walk(ROOT):
        for name in files:
            if name.endswith((".cpp", ".hpp", ".h", ".inc")):
                sources.append(os.path.relpath(os.path.join(dirpath, name), ROOT).replace(os.sep, "/"))
    known = set(sources)
    edges = {}
    for rel in sources:
        src = folder_of(rel)
        if src is None:
            continue
        edges.setdefault(src, {})
        with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(rel)
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            beside = os.path.normpath(os.path.join(here, inc)).replace(os.sep, "/")
            if beside in known:
                target = beside
            elif inc in known:
                target = inc
            else:
                continue  # generated or outside src/
            dst = folder_of(target)
            if dst is None or dst == src:
                continue
            line = text.count("\n", 0, m.start()) + 1
            edges[src].setdefault(dst, []).append((rel, line))
    return edges


def documented_layers():
    """Returns {folder: layer}, 0 the bottom, from the first code block under "## Layers"."""
    with open(DOC, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Layers\n(.*?)(?=^## )", text, re.M | re.S)
    block = re.search(r"^```\n(.*?)^```", section.group(1), re.M | re.S) if section else None
    if block is None:
        return {}
    # A line is the layer's folders, then (after three or more spaces) what they hold.
    rows = [re.split(r" {3,}", line.strip(), maxsplit=1)[0].split() for line in block.group(1).splitlines() if line.strip()]
    layer = {}
    for i, row in enumerate(rows):
        for folder in row:
            layer.setdefault(folder, []).append(len(rows) - 1 - i)
    return layer


def components(nodes, succ):
    """Strongly connected components (Tarjan, iterative)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(succ.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(succ.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    comp.append(n)
                    if n == node:
                        break
                out.append(sorted(comp))
    return out


def shortest_cycle_edges(comp, succ):
    """Edges inside one component, for the report."""
    members = set(comp)
    return sorted((a, b) for a in comp for b in succ.get(a, ()) if b in members)


def main(argv):
    edges = scan()
    succ = {a: set(deps) for a, deps in edges.items()}
    nodes = set(edges) | {b for deps in succ.values() for b in deps}

    if len(argv) == 3 and argv[0] == "--why":
        for f, line in edges.get(argv[1], {}).get(argv[2], []):
            print(f"src/{f}:{line}")
        return 0
    if argv[:1] == ["--graph"]:
        for a in sorted(nodes):
            print(f"{a}: {' '.join(sorted(succ.get(a, ())))}")
        return 0
    if argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2

    layer = documented_layers()
    failed = False
    if not layer:
        failed = True
        print("docs/architecture.md has no folder order under \"## Layers\"")
    else:
        for a in sorted(f for f, at in layer.items() if len(at) > 1):
            failed = True
            print(f"{a} is in more than one layer of docs/architecture.md \"Layers\"")
        layer = {f: at[0] for f, at in layer.items()}
        for a in sorted(nodes - set(layer)):
            failed = True
            print(f"{a} is not in the order of docs/architecture.md \"Layers\"")
        for a in sorted(set(layer) - nodes):
            failed = True
            print(f"{a} is in the order of docs/architecture.md \"Layers\" but not a folder of src/")
        for a in sorted(edges):
            for b in sorted(edges[a]):
                if a in layer and b in layer and layer[b] >= layer[a]:
                    failed = True
                    f, line = edges[a][b][0]
                    where = "beside it" if layer[b] == layer[a] else "above it"
                    print(f"{a} includes {b}, which is {where} in the documented order  (src/{f}:{line})")

    cycles = [c for c in components(nodes, succ) if len(c) > 1]
    if not cycles and not failed:
        print(f"layers: {len(nodes)} folders of src/ in the documented order, no include cycle")
        return 0
    for comp in cycles:
        print(f"include cycle among {len(comp)} folders: {' '.join(comp)}")
        for a, b in shortest_cycle_edges(comp, succ):
            f, line = edges[a][b][0]
            more = len(edges[a][b]) - 1
            print(f"  {a} -> {b}  (src/{f}:{line}{f' and {more} more' if more else ''})")
    print("see scripts/check-layers.py --why A B for every include behind an edge", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
