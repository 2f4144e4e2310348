#!/usr/bin/env python3
"""Checks the build's link lines against the layer table of the README.

usage: check-layers.py BUILD_DIR README [--self-test]

The README's layer table gives each folder a layer; a library or program may
link what lies in its own folder or in a folder of a lower layer, and what a
folder marked "loaded by name" holds is linked by nothing outside that folder
(the front ends reach it through dlopen). Tests, fuzz targets and benchmarks
may link anything. Every other target must lie in a folder of the table, so
the table cannot fall behind the build.

The link lines come from CMake's file API (the codemodel the top CMakeLists
asks for): an executable's, shared library's or module's libraries as its
link command names them, a static library's the libraries it depends on.
--self-test also checks that a lower library made to link a higher one, and
a front end made to link a loaded library, are both caught.
"""

import glob
import json
import os
import re
import subprocess
import sys

LINKABLE = {"STATIC_LIBRARY", "SHARED_LIBRARY"}
CHECKED = LINKABLE | {"MODULE_LIBRARY", "EXECUTABLE"}


def read_layers(readme):
    """{folder: (layer, loaded_by_name)} from the rows of the layer table."""
    layers = {}
    row = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|([^|]*)\|")
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = row.match(line)
            if not m:
                continue
            layer, folders, reached = int(m.group(1)), m.group(2), m.group(3)
            for folder in re.findall(r"`([^`]+)/`", folders):
                layers[folder] = (layer, "loaded by name" in reached)
    if not layers:
        sys.exit(f"{readme}: no layer table (rows '| N | `folder/` | ... |')")
    return layers


def read_links(build):
    """{target: (source folder, type, set of linked targets)}."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        # The query is written by the first configure, after CMake looked for
        # queries: one more run of CMake on the same tree answers it.
        subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
        indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        sys.exit(f"{build}: CMake gave no file-API reply")
    with open(indexes[-1]) as f:
        index = json.load(f)
    codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, codemodel["jsonFile"])) as f:
        configuration = json.load(f)["configurations"][0]
    targets = {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            t = json.load(f)
        targets[t["id"]] = t
    by_artifact = {}
    for t in targets.values():
        if t["type"] in LINKABLE:
            for artifact in t.get("artifacts", []):
                by_artifact[os.path.normpath(artifact["path"])] = t["name"]
    links = {}
    for t in targets.values():
        if t["type"] not in CHECKED:
            continue
        linked = set()
        if "link" in t:
            for fragment in t["link"]["commandFragments"]:
                if fragment.get("role") == "libraries":
                    name = by_artifact.get(os.path.normpath(fragment["fragment"]))
                    if name:
                        linked.add(name)
        else:
            for dependency in t.get("dependencies", []):
                other = targets[dependency["id"]]
                if other["type"] in LINKABLE:
                    linked.add(other["name"])
        linked.discard(t["name"])
        # A test program is often made by its folder's CMakeLists; its own
        # sources tell it apart.
        own = [x["path"] for x in t.get("sources", []) if not x.get("isGenerated")]
        source = t["paths"]["source"]
        if own and all(is_test_path(path) for path in own):
            source += "/tests"
        links[t["name"]] = (source, t["type"], linked)
    return links


def is_test_path(path):
    parts = path.split("/")
    return parts[0] == "bench" or "tests" in parts or "fuzz" in parts


def exempt(source):
    return is_test_path(source)


def folder_of(source, layers):
    """The longest folder of the table that holds `source`, or None."""
    best = None
    for folder in layers:
        if (source == folder or source.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def check(layers, links):
    faults = []
    for name, (source, _, linked) in sorted(links.items()):
        if exempt(source):
            continue
        folder = folder_of(source, layers)
        if folder is None:
            faults.append(f"{name} ({source}/) lies in no folder of the layer table")
            continue
        layer = layers[folder][0]
        for other in sorted(linked):
            other_source = links[other][0]
            other_folder = folder_of(other_source, layers)
            if other_folder is None or other_folder == folder or exempt(other_source):
                continue
            other_layer, loaded = layers[other_folder]
            if other_layer >= layer:
                faults.append(f"{name} ({folder}/, layer {layer}) links {other} ({other_folder}/, layer {other_layer})")
            elif loaded:
                faults.append(f"{name} ({folder}/) links {other}, which {other_folder}/ gives only by name (dlopen)")
    return faults


def self_test(layers, links):
    """The check catches a lower library linking a higher one, and a loaded one linked."""
    ranked = [(layers[f][0], n) for n, (s, t, _) in links.items()
              if not exempt(s) and t in LINKABLE and (f := folder_of(s, layers))]
    lowest, highest = min(ranked)[1], max(ranked)[1]
    loaded = next(n for n, (s, t, _) in sorted(links.items())
                  if not exempt(s) and t in LINKABLE and (f := folder_of(s, layers)) and layers[f][1])
    for culprit, victim in ((lowest, highest), (highest, loaded)):
        doctored = {n: (s, t, set(linked)) for n, (s, t, linked) in links.items()}
        doctored[culprit][2].add(victim)
        if not any(f.startswith(culprit + " ") and victim in f for f in check(layers, doctored)):
            return f"a build where {culprit} links {victim} was not caught"
    return None


def main():
    args = [a for a in sys.argv[1:] if a != "--self-test"]
    if len(args) != 2:
        sys.exit(__doc__.splitlines()[2])
    layers = read_layers(args[1])
    links = read_links(args[0])
    faults = check(layers, links)
    for fault in faults:
        print(fault)
    if "--self-test" in sys.argv:
        failure = self_test(layers, links)
        if failure:
            print(f"self-test: {failure}")
            return 1
    if not faults:
        print(f"{sum(1 for s, _, _ in links.values() if not exempt(s))} targets follow the layer table")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
