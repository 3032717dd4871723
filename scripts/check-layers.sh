#!/bin/bash
# The program's layers, from the top: main (src/main.cpp), startup, ui, run; then output,
# drives, safety and crash side by side; then engine; common at the bottom. A file includes
# files of its own folder and of the layers below its own: never one above it, nor one beside
# it. resources/resource.h (the dialogs' identifiers) belongs to the windows: startup, ui, and
# the boxes of safety and drives. The include graph of the files has no cycle, and no source
# file is named like a test (test_*): a drawing of the program, or a tool that sorts out tests,
# would take it for one.
#
#   scripts/check-layers.sh [--dot FILE] [ROOT]   checks the tree at ROOT (default: this
#                                                 repository); --dot also writes every source
#                                                 file, grouped by layer, and its includes as a
#                                                 Graphviz graph (docs/architecture.dot)
#   scripts/check-layers.sh --self-test           shows that the check finds each kind of fault
#
# Exits 1 naming every offending include, cycle and name; 0 when the layers hold.
set -euo pipefail

script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"

check() {
    local root="$1" dot="$2"
    cd "$root"
    local files=()
    mapfile -t files < <(find src resources -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | LC_ALL=C sort)
    if [ "${#files[@]}" -eq 0 ]; then
        echo "check-layers: no source files under $root/src" >&2
        return 1
    fi
    awk -v dot="$dot" -f <(layers_program) "${files[@]}"
}

layers_program() {
    cat <<'AWK'
BEGIN {
    split("main startup ui run output drives safety crash engine common resources", order, " ")
    layers = 11
    rank["main"] = 6; rank["startup"] = 5; rank["ui"] = 4; rank["run"] = 3
    rank["output"] = 2; rank["drives"] = 2; rank["safety"] = 2; rank["crash"] = 2
    rank["engine"] = 1; rank["common"] = 0
    # The dialogs' identifiers: only where a window or a box is made.
    resourceUsers["startup"] = 1; resourceUsers["ui"] = 1
    resourceUsers["safety"] = 1; resourceUsers["drives"] = 1
    failed = 0
    for (f = 1; f < ARGC; ++f) {
        file[++fileCount] = ARGV[f]
        known[ARGV[f]] = 1
        checkName(ARGV[f])
    }
}

function layerOf(path,    parts) {
    if (path == "src/main.cpp")
        return "main"
    split(path, parts, "/")
    if (parts[1] == "resources")
        return "resources"
    return parts[2]
}

function dirOf(path) {
    sub(/\/[^\/]*$/, "", path)
    return path
}

function nameOf(path) {
    sub(/^src\//, "", path)
    sub(/^resources\//, "", path)
    return path
}

function problem(text) {
    print "check-layers: " text
    failed = 1
}

# An include in quotes is found beside the file that includes it, else under src/, else
# under resources/, as the build's include paths find it.
function resolve(from, name) {
    if ((dirOf(from) "/" name) in known)
        return dirOf(from) "/" name
    if (("src/" name) in known)
        return "src/" name
    if (("resources/" name) in known)
        return "resources/" name
    return ""
}

function checkInclude(from, to, name,    a, b) {
    a = layerOf(from)
    b = layerOf(to)
    if (a == b)
        return
    if (b == "resources") {
        if (!(a in resourceUsers))
            problem(from " -> " name ": " a " includes the dialogs' identifiers, which only startup, ui, safety and drives may")
        return
    }
    if (a == "resources")
        problem(from " -> " name ": resources include nothing of the program")
    else if (rank[b] > rank[a])
        problem(from " -> " name ": " a " includes " b ", a layer above it")
    else if (rank[b] == rank[a])
        problem(from " -> " name ": " a " includes " b ", a layer beside it")
}

# Depth first; a file met again while it is still being followed closes a cycle.
function visit(node,    i, child) {
    state[node] = 1
    stack[++depth] = node
    for (i = 1; i <= outCount[node]; ++i) {
        child = out[node, i]
        if (state[child] == 1)
            problem("include cycle: " cycleFrom(child))
        else if (state[child] == 0)
            visit(child)
    }
    --depth
    state[node] = 2
}

function cycleFrom(node,    i, text) {
    for (i = depth; i > 0 && stack[i] != node; --i)
        ;
    text = stack[i]
    for (++i; i <= depth; ++i)
        text = text " -> " stack[i]
    return text " -> " node
}

function checkName(path,    base) {
    base = path
    sub(/^.*\//, "", base)
    if (base ~ /^test_/ && path ~ /^src\//)
        problem(path ": a source file named like a test")
    if (layerOf(path) != "resources" && !(layerOf(path) in rank))
        problem(path ": in a folder of no layer (" layerOf(path) ")")
}

function quoted(text) {
    return "\"" text "\""
}

function writeDot(    i, l, f, n, e) {
    print "// Every source file of the program by layer, and what it includes: written by" > dot
    print "// scripts/check-layers.sh --dot. An arrow points at the file included." > dot
    print "digraph quorvane {" > dot
    print "    graph [rankdir=TB, newrank=true, fontname=\"Helvetica\", fontsize=12, nodesep=0.15, ranksep=0.6];" > dot
    print "    node [shape=box, style=filled, fillcolor=\"#ffffff\", fontname=\"Helvetica\", fontsize=9, height=0.2];" > dot
    print "    edge [color=\"#4060a080\", arrowsize=0.4];" > dot
    for (l = 1; l <= layers; ++l) {
        n = 0
        for (f = 1; f <= fileCount; ++f)
            if (layerOf(file[f]) == order[l])
                ++n
        if (n == 0)
            continue
        print "    subgraph " quoted("cluster_" order[l]) " {" > dot
        print "        label=" quoted(order[l]) "; style=filled; fillcolor=\"#f2f2f2\"; color=\"#b0b0b0\";" > dot
        for (f = 1; f <= fileCount; ++f)
            if (layerOf(file[f]) == order[l])
                print "        " quoted(nameOf(file[f])) ";" > dot
        print "    }" > dot
    }
    for (f = 1; f <= fileCount; ++f)
        for (i = 1; i <= outCount[file[f]]; ++i)
            print "    " quoted(nameOf(file[f])) " -> " quoted(nameOf(out[file[f], i])) ";" > dot
    print "}" > dot
    close(dot)
}

/^[ \t]*#[ \t]*include[ \t]*"/ {
    name = $0
    sub(/^[^"]*"/, "", name)
    sub(/".*$/, "", name)
    to = resolve(FILENAME, name)
    if (to == "") {
        problem(FILENAME " -> " name ": no such file in the tree")
        next
    }
    checkInclude(FILENAME, to, name)
    if (!((FILENAME, to) in edge)) {
        edge[FILENAME, to] = 1
        out[FILENAME, ++outCount[FILENAME]] = to
    }
}

END {
    for (f = 1; f <= fileCount; ++f)
        if (state[file[f]] == 0)
            visit(file[f])
    if (dot != "")
        writeDot()
    if (failed)
        exit 1
    print "check-layers: " fileCount " files, every include goes down or stays in its layer, no cycle"
}
AWK
}

# A small tree with one fault of each kind, and the same tree without them.
self_test() {
    local tree
    tree="$(mktemp -d)"
    trap 'rm -rf "$tree"' RETURN
    mkdir -p "$tree"/src/{common,engine,output,drives,ui,startup} "$tree"/resources
    printf '#pragma once\n' > "$tree/resources/resource.h"
    printf '#pragma once\n#include "common/y.h"\n' > "$tree/src/common/x.h"
    printf '#pragma once\n#include "x.h"\n' > "$tree/src/common/y.h"
    printf '#include "ui/window.h"\n#include "resource.h"\n' > "$tree/src/engine/worker.cpp"
    printf '#include "drives/list.h"\n' > "$tree/src/output/log.cpp"
    printf '#pragma once\n' > "$tree/src/drives/list.h"
    printf '#pragma once\n#include "common/x.h"\n#include "resource.h"\n' > "$tree/src/ui/window.h"
    printf '#include "engine/missing.h"\n' > "$tree/src/startup/test_start.cpp"
    local said status=0
    said="$("$script" "$tree" 2>&1)" || status=$?
    local expected=(
        "src/engine/worker.cpp -> ui/window.h: engine includes ui, a layer above it"
        "src/engine/worker.cpp -> resource.h: engine includes the dialogs' identifiers"
        "src/output/log.cpp -> drives/list.h: output includes drives, a layer beside it"
        "include cycle: src/common/x.h -> src/common/y.h -> src/common/x.h"
        "src/startup/test_start.cpp: a source file named like a test"
        "src/startup/test_start.cpp -> engine/missing.h: no such file in the tree"
    )
    local ok=1 line
    [ "$status" -eq 1 ] || { echo "self-test: a faulty tree passed (status $status)"; ok=0; }
    for line in "${expected[@]}"; do
        grep -qF "check-layers: $line" <<<"$said" || { echo "self-test: not said: $line"; ok=0; }
    done
    if grep -q "src/ui/window.h -> resource.h\|src/ui/window.h -> common" <<<"$said"; then
        echo "self-test: an allowed include was refused"
        ok=0
    fi
    # Without the faults the same tree passes.
    printf '#pragma once\n' > "$tree/src/common/y.h"
    printf '#pragma once\n' > "$tree/src/engine/worker.cpp"
    printf '#include "output/log.h"\n' > "$tree/src/output/log.cpp"
    printf '#pragma once\n' > "$tree/src/output/log.h"
    rm "$tree/src/startup/test_start.cpp"
    printf '#include "ui/window.h"\n#include "output/log.h"\n' > "$tree/src/startup/start.cpp"
    "$script" --dot "$tree/graph.dot" "$tree" > /dev/null || { echo "self-test: a sound tree failed"; ok=0; }
    grep -qF '"startup/start.cpp" -> "ui/window.h";' "$tree/graph.dot" ||
        { echo "self-test: the graph lacks an include"; ok=0; }
    grep -qF 'subgraph "cluster_resources"' "$tree/graph.dot" ||
        { echo "self-test: the graph lacks a layer"; ok=0; }
    [ "$ok" -eq 1 ] || { printf '%s\n' "$said"; return 1; }
    echo "check-layers self-test: every kind of fault is found"
}

dot=""
root="$(dirname "$script")/.."
while [ $# -gt 0 ]; do
    case "$1" in
    --self-test) self_test; exit ;;
    --dot) dot="$(realpath -m "$2")"; shift 2 ;;
    *) root="$1"; shift ;;
    esac
done
check "$root" "$dot"
