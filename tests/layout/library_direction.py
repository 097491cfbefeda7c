#!/usr/bin/env python3
"""Which library may link which: the library graph points one way, down.

    library_direction.py CMAKE TOP [CXX]  configures TOP afresh in a scratch
                                          folder, with CMake's own graph of
                                          the targets, and checks every edge
    library_direction.py --self-test      proves the check fails on an edge
                                          that runs up

The graph is the one `cmake --graphviz` writes; which folder a target was
made in comes from CMake's file API, except for the libraries placed by name
below (those made at the top of the tree, and interface libraries, which the
file API does not list). A library may link the libraries of its own folder
and of the folders include_direction.py lets it include, plus the image
stores a program carries. Test programs may link anything; nothing else may
link what tests/ makes. A project target that is placed nowhere fails the
check, so a new library has to be given its place.
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from include_direction import ALLOWED, SYSTEM  # noqa: E402

# Libraries made at the top of the tree or as interfaces: their folder.
PLACED = {
    "orv_base": "base",
    "orv_link": "link",
    "orv_protocol": "protocol",
    "orv_run": "run",
    "orv_system": "run",  # the whole system, entered from its top
    "orv_sim": "platform/sim",
}

# What a folder's targets may link besides what it may include: a program
# carries the image store it ships.
LINKS_TOO = {
    "host": {"images"},
    "gang": {"images"},
}



def may_link(folder):
    return ALLOWED.get(folder, set()) | LINKS_TOO.get(folder, set())


def violations(folders, edges, outside=frozenset()):
    """folders: target -> folder ("tests/..." for test code); edges: (from, to);
    outside: names that are files of the C library (dl, util), not targets."""
    found = []
    for a, b in edges:
        if "::" in b or "::" in a or a in outside or b in outside:
            continue  # an imported library (the test framework, threads) or a system one
        fa, fb = folders.get(a), folders.get(b)
        for name, folder in ((a, fa), (b, fb)):
            if folder is None:
                found.append(f"{name}: a target placed nowhere (add it to PLACED)")
        if fa is None or fb is None:
            continue
        if fa.startswith("tests"):
            continue  # tests may link anything they test
        if fb.startswith("tests"):
            found.append(f"{a} links {b}: only tests link what tests/ makes")
        elif fa == fb:
            continue
        elif fb not in may_link(fa):
            if fa in SYSTEM and fb in SYSTEM:
                found.append(f"{a} links {b}: {fb}/ stands above {fa}/")
            else:
                found.append(f"{a} links {b}: {fa}/ must not link {fb}/")
    return sorted(set(found))


NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"\s*,\s*shape\s*=\s*(\w+)', re.M)
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"', re.M)


def read_graph(text):
    """The edges of a graph written by cmake --graphviz, as target names, and
    the names that are no target (drawn as "Unknown Library", a septagon)."""
    nodes = NODE.findall(text)
    names = {node: name for node, name, _ in nodes}
    outside = {name for _, name, shape in nodes if shape == "septagon"}
    return [(names[a], names[b]) for a, b in EDGE.findall(text)], outside


def read_folders(build):
    """Target -> the folder of the CMakeLists.txt that made it, from the file API."""
    folders = dict(PLACED)
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = glob.glob(os.path.join(reply, "codemodel-v2-*.json"))
    if len(index) != 1:
        raise RuntimeError(f"no codemodel reply in {reply}")
    with open(index[0]) as f:
        model = json.load(f)
    configuration = model["configurations"][0]
    directories = configuration["directories"]
    for target in configuration["targets"]:
        folder = directories[target["directoryIndex"]]["source"]
        if target["name"] not in PLACED:
            folders[target["name"]] = folder if folder != "." else None
    return {k: v for k, v in folders.items() if v is not None}


def project_graph(cmake, top, cxx, scratch):
    query = os.path.join(scratch, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    dot = os.path.join(scratch, "targets.dot")
    command = [cmake, "-S", top, "-B", scratch, f"--graphviz={dot}"]
    if cxx:
        command.append(f"-DCMAKE_CXX_COMPILER={cxx}")
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError("configuring the tree failed:\n" + done.stdout)
    with open(dot) as f:
        edges, outside = read_graph(f.read())
    return read_folders(scratch), edges, outside


def self_test():
    """A graph with one wrong edge of each kind must give each of them, and only them."""
    folders = dict(PLACED)
    folders.update({
        "orv_line": "line", "orv_tty": "tty", "orv_modem": "modem", "orv_modem_program": "modem/program",
        "orv_sim_objects": "platform/sim", "orv_host": "host", "orv": "host", "orv_gang": "gang",
        "orv_diagnosis": "diagnosis", "orv_images_shipped": "images", "orv_test_support": "tests/support",
        "run_tests": "tests/run", "orv_json": "json", "orv_version": "version",
    })
    right = [
        ("orv_system", "orv_run"), ("orv_run", "orv_protocol"), ("orv_protocol", "orv_link"),
        ("orv_link", "orv_base"), ("orv_sim", "orv_sim_objects"), ("orv_sim", "orv_line"),
        ("orv_modem_program", "orv_tty"), ("orv_modem", "orv_line"), ("orv_host", "orv_system"),
        ("orv", "orv_images_shipped"), ("orv_gang", "orv_host"), ("run_tests", "orv_test_support"),
        ("run_tests", "GTest::gtest_main"), ("orv_host", "util"), ("orv_diagnosis", "orv_json"),
        ("orv_gang", "orv_json"), ("orv_json", "nlohmann_json::nlohmann_json"),
    ]
    wrong = [
        ("orv_link", "orv_protocol"),      # runs up inside the system
        ("orv_base", "orv_run"),           # the bottom reaching the top
        ("orv_sim", "orv_system"),         # the simulated PC runs no download
        ("orv_modem", "orv_tty"),          # the stand-in's core is the wire alone
        ("orv_line", "orv_sim"),           # the wire knows no machine
        ("orv_host", "orv_test_support"),  # product code carrying a test library
        ("orv_images_shipped", "orv_sim_objects"),  # a store tied to one platform
        ("orv_json", "orv_version"),       # the JSON library links nothing of ours
        ("orv_run", "orv_new"),            # a library nobody placed
    ]
    # Written as cmake --graphviz writes it, so the reader is tried too.
    names = sorted({n for edge in right + wrong for n in edge})
    node = {n: f"node{i}" for i, n in enumerate(names)}
    lines = ['digraph "orv" {']
    lines += [f'    "{node[n]}" [ label = "{n}", shape = {"septagon" if n == "util" else "octagon"} ];'
              for n in names]
    lines += [f'    "{node[a]}" -> "{node[b]}"  // {a} -> {b}' for a, b in right + wrong]
    lines.append("}")
    edges, outside = read_graph("\n".join(lines))
    if sorted(edges) != sorted(right + wrong):
        print(f"library_direction self-test: read {len(edges)} edges, wrote {len(right + wrong)}", file=sys.stderr)
        return 1
    got = violations(folders, edges, outside)
    flagged = sorted({tuple(v.split(":")[0].split(" links ")) if " links " in v else (v.split(":")[0],)
                      for v in got})
    want = sorted([edge for edge in wrong if edge[1] != "orv_new"] + [("orv_new",)])
    if flagged != want:
        print("library_direction self-test: flagged", file=sys.stderr)
        for v in got:
            print("  " + v, file=sys.stderr)
        print(f"expected {want}", file=sys.stderr)
        return 1
    print("library_direction self-test: every kind of wrong edge is caught, the right ones pass")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    cmake, top = argv[1], argv[2]
    cxx = argv[3] if len(argv) == 4 else None
    with tempfile.TemporaryDirectory(prefix="orv-graph-") as scratch:
        folders, edges, outside = project_graph(cmake, top, cxx, os.path.join(scratch, "build"))
    found = violations(folders, edges, outside)
    for v in found:
        print(v, file=sys.stderr)
    if found:
        return 1
    shown = sorted(f"{a} -> {b}" for a, b in edges
                   if "::" not in b and b not in outside and not folders.get(a, "").startswith("tests"))
    print("library direction: every edge points down or sideways as allowed")
    for line in shown:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
