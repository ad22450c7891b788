#!/usr/bin/env python3
"""The structure check: fails (exit 1) when an include goes against the folders' order or two
files of one folder include each other, directly or round a longer cycle.

The order, highest first: the programs (server, agent, client, admin, sendmail), then
delivery, then common, then platform. A file may include its own folder and any folder below it; a program
may also include resources (the programs' dialog and string tables, which include only
platform); programs never include each other. A file and its header (x.h, x.cpp) count as
one in the cycle check, so "a.cpp includes b.h and b.cpp includes a.h" is a cycle; so is
x_internal.h, the private header of unit x.

  python3 scripts/check_structure.py [ROOT]
"""

import os
import re
import sys

PROGRAMS = ("server", "agent", "client", "admin", "sendmail")
# What each folder may include besides itself.
ALLOWED = {
    "platform": set(),
    "common": {"platform"},
    "delivery": {"common", "platform"},
    "resources": {"platform"},
}
for program in PROGRAMS:
    ALLOWED[program] = {"delivery", "common", "platform", "resources"}
# Cycles there were when the check came, each still to be cut: a cycle made only of the units
# of one of these is reported and passes; one that takes in any other unit fails.
KNOWN_CYCLES = [
    {"client/compose_window", "client/windows"},
    {"delivery/done_marks", "delivery/local_delivery", "delivery/recipients", "delivery/routing",
     "delivery/smtp_client", "delivery/smtp_extensions"},
    {"platform/backend", "platform/gui_module", "platform/ui"},
    {"platform/dns", "platform/resolver"},
]
SOURCE = re.compile(r"\.(h|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """The top folder of a repository path ("platform/gui/x.h" -> "platform")."""
    return path.split("/", 1)[0]


def unit_of(path):
    """A file and its header are one unit: the path without its extension. A header named
    x_internal.h is the private part of unit x, shared by its files."""
    return re.sub(r"_internal$", "", SOURCE.sub("", path))


def sources(root):
    for top in ALLOWED:
        for directory, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if SOURCE.search(name):
                    full = os.path.join(directory, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def cycles(graph):
    """The strongly connected components of more than one unit (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def check(root):
    problems = []
    graphs = {}  # folder -> unit -> units of the same folder it includes
    for path, full in sources(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = folder_of(path)
        unit = unit_of(path)
        graphs.setdefault(here, {}).setdefault(unit, set())
        for included in INCLUDE.findall(text):
            there = folder_of(included)
            if there not in ALLOWED:
                continue  # a system or third-party header spelled with quotes
            if there != here and there not in ALLOWED[here]:
                problems.append("%s includes %s: %s may not include %s" % (path, included,
                                                                         here, there))
            elif there == here and unit_of(included) != unit:
                graphs[here][unit].add(unit_of(included))
    known = []
    for folder in sorted(graphs):
        graph = graphs[folder]
        for component in cycles(graph):
            text = "include cycle in %s/: %s" % (folder, " <-> ".join(
                os.path.basename(u) for u in component))
            if any(set(component) <= k for k in KNOWN_CYCLES):
                known.append(text)
            else:
                problems.append(text)
    return problems, known


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    problems, known = check(root)
    for k in known:
        print("known, still to be cut: " + k)
    for p in problems:
        print(p)
    if problems:
        print("structure check: %d problem(s)" % len(problems))
        return 1
    print("structure check: folders in order, no include cycle but the known ones")
    return 0


if __name__ == "__main__":
    sys.exit(main())
