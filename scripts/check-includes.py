#!/usr/bin/env python3
"""Compiles each batched source of a unity build on its own, syntax only.

A batch of a unity build compiles each source after the ones before it, and a
shared precompiled header comes before them all; their includes then hide one
that a source forgot, and a build made by hand, file by file, stops there.
This reads the compile_commands.json of one or more build folders and, for
every source that a batch holds or that takes a precompiled header, runs its
own compile command with -fsyntax-only on that source alone, without the
precompiled header. A source that several folders compile is checked with the
command of the first folder named. Sources compiled alone without a
precompiled header are left out, since their build compiled them on their
own, and so are the sources moc and rcc write.

A record (--record FILE) keeps, for every source that passed, a digest of the
source and of every header of this tree that it includes, however deeply.
With a record, only the sources whose digest is not in it are compiled: a new
source, a changed one, or one whose headers changed. The test command checks
those; --update also writes the record anew, with the sources that passed, so
that a later run checks only what failed and what changes after it.

    scripts/check-includes.py BUILD_FOLDER... [--record FILE [--update]]
                              [--all] [--jobs N] [--tree FOLDER]

Exits 1, with each failing source's messages, when a source does not compile
on its own.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

# The options of a compile command that name its output, which a syntax
# check does not write, with how many arguments follow each.
OUTPUT_OPTIONS = {"-o": 1, "-c": 1, "-MT": 1, "-MF": 1, "-MQ": 1, "-MD": 0, "-MMD": 0}
BATCHED_SOURCE = re.compile(r'^#include "(.+)"$', re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
TOP = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def in_tree(path):
    """Whether a file is one of this tree's own, not one a build made."""
    name = os.path.relpath(path, TOP)
    return not name.startswith("..") and not name.split(os.sep)[0].startswith("build")


def batch_sources(batch):
    """The sources a unity batch includes, as CMake writes them."""
    with open(batch, encoding="utf-8") as text:
        return BATCHED_SOURCE.findall(text.read())


def without_precompiled_header(words):
    """The words of a command without the options that use a precompiled
    header (gcc's -include of it, clang's -Xclang pairs)."""
    kept = []
    i = 0
    while i < len(words):
        word = words[i]
        if word == "-Winvalid-pch":
            i += 1
        elif word == "-Xclang" and i + 3 < len(words) and words[i + 1] in ("-include-pch", "-include") \
                and words[i + 2] == "-Xclang" and "cmake_pch" in words[i + 3]:
            i += 4
        elif word == "-include" and i + 1 < len(words) and "cmake_pch" in words[i + 1]:
            i += 2
        else:
            kept.append(word)
            i += 1
    return kept


def uses_precompiled_header(words):
    return any("cmake_pch" in word for word in words)


def alone_command(words, source):
    """A compile command, syntax only, for one source on its own."""
    command = []
    skip = 0
    for word in without_precompiled_header(words)[1:]:
        if skip:
            skip -= 1
        elif word in OUTPUT_OPTIONS:
            skip = OUTPUT_OPTIONS[word]
        else:
            command.append(word)
    return [words[0], *command, "-fsyntax-only", source]


def include_folders(words, folder):
    """The folders a command searches for headers, in its own order."""
    found = []
    for i, word in enumerate(words):
        for option in ("-I", "-isystem", "-iquote", "-idirafter"):
            if word == option and i + 1 < len(words):
                found.append(words[i + 1])
            elif word.startswith(option) and len(word) > len(option) and option == "-I":
                found.append(word[len(option):])
    return [os.path.normpath(os.path.join(folder, path)) for path in found]


def checks(builds):
    """{source: (command, folder, include folders)} for every source that a
    batch holds or that takes a precompiled header, from the first build
    folder that compiles it."""
    found = {}
    for build in builds:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as text:
            entries = json.load(text)
        for entry in entries:
            file = os.path.join(entry["directory"], entry["file"])
            words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
            if "/cmake_pch" in file or file.endswith(".c"):
                continue
            if "/Unity/unity_" in file:
                sources = batch_sources(file)
            elif uses_precompiled_header(words):
                sources = [file]
            else:
                continue
            for source in sources:
                source = os.path.realpath(source)
                # What moc and rcc write is left to them.
                if in_tree(source) and source not in found:
                    found[source] = (alone_command(words, source), entry["directory"],
                                     include_folders(words, entry["directory"]))
    return found


class Digests:
    """Digests of a source with every header of this tree it includes.

    Headers a build writes (the forwarding headers of a target's include
    folder) are followed to the tree's own headers they name; the system's
    headers are not followed."""

    def __init__(self):
        self.contents = {}
        self.includes = {}
        self.resolved = {}
        self.names = {}

    def _read(self, path):
        if path not in self.contents:
            with open(path, "rb") as file:
                data = file.read()
            self.contents[path] = hashlib.sha256(data).hexdigest()
            self.includes[path] = INCLUDE.findall(data.decode("utf-8", "replace"))
            self.names[path] = os.path.relpath(path, TOP) if in_tree(path) else None

    def _resolve(self, kind, name, here, folders):
        places = ((here,) if kind == '"' else ()) + folders
        key = (name, places)
        if key not in self.resolved:
            self.resolved[key] = None
            for place in places:
                path = os.path.join(place, name)
                if os.path.isfile(path):
                    if not path.startswith("/usr/"):
                        self.resolved[key] = os.path.realpath(path)
                    break
        return self.resolved[key]

    def of(self, source, folders):
        folders = tuple(folders)
        seen = set()
        todo = [source]
        while todo:
            path = todo.pop()
            if path in seen:
                continue
            seen.add(path)
            self._read(path)
            for kind, name in self.includes[path]:
                header = self._resolve(kind, name, os.path.dirname(path), folders)
                if header and header not in seen:
                    todo.append(header)
        whole = hashlib.sha256()
        for name, path in sorted((self.names[path], path) for path in seen if self.names[path]):
            whole.update(f"{name} {self.contents[path]}\n".encode())
        return whole.hexdigest()[:32]


def read_record(path):
    record = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as text:
            for line in text:
                if line.strip() and not line.startswith("#"):
                    digest, source = line.split(None, 1)
                    record[source.strip()] = digest
    return record


def write_record(path, passed):
    with open(path, "w", encoding="utf-8") as text:
        text.write("# Written by scripts/check-includes.py --update: each source that compiled\n"
                   "# on its own, with a digest of it and of the headers of this tree it includes.\n")
        for source in sorted(passed):
            text.write(f"{passed[source]}  {source}\n")


def check(source, command, folder):
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    return source, result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description="Compiles each batched source of a unity build on its own.")
    parser.add_argument("builds", nargs="+", metavar="BUILD_FOLDER", help="a build folder (its compile_commands.json)")
    parser.add_argument("--record", help="the record of sources that passed: check only the others")
    parser.add_argument("--update", action="store_true", help="write the record anew, of the sources that passed")
    parser.add_argument("--all", action="store_true", help="check every source, whatever the record says")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="compilers at once")
    parser.add_argument("--tree", help="the source tree (this script's own by default)")
    arguments = parser.parse_args()
    if arguments.tree:
        global TOP
        TOP = os.path.realpath(arguments.tree)
    if arguments.update and not arguments.record:
        parser.error("--update needs --record")

    found = checks(arguments.builds)
    if not found:
        print(f"{' '.join(arguments.builds)}: no batched source to check", file=sys.stderr)
        return 1
    digests = Digests()
    record = read_record(arguments.record)
    passed = {}
    todo = []
    for source, (command, folder, folders) in sorted(found.items()):
        name = os.path.relpath(source, TOP)
        digest = digests.of(source, folders)
        if not arguments.all and record.get(name) == digest:
            passed[name] = digest
        else:
            todo.append((source, name, digest, command, folder))
    print(f"{len(todo)} of {len(found)} sources to compile on their own"
          + (f" ({len(passed)} unchanged since {arguments.record})" if passed else ""), flush=True)

    failed = []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=arguments.jobs) as pool:
        jobs = {pool.submit(check, source, command, folder): (name, digest)
                for source, name, digest, command, folder in todo}
        for job in concurrent.futures.as_completed(jobs):
            source, status, output = job.result()
            name, digest = jobs[job]
            if status != 0:
                failed.append(name)
                print(f"--- {name} does not compile on its own:\n{output}", end="", flush=True)
            else:
                passed[name] = digest
    if arguments.update:
        write_record(arguments.record, passed)
        print(f"{arguments.record}: {len(passed)} sources")
    if failed:
        print(f"{len(failed)} of {len(todo)} sources do not compile on their own: add what each uses.")
        return 1
    print(f"{len(todo)} sources compile on their own ({time.monotonic() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
