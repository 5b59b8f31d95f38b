#!/usr/bin/env python3
"""Compiles each source of a unity build on its own, syntax only.

A batch of a unity build compiles each source after the ones before it, whose
includes then hide one the source forgot; a build made by hand, file by file,
stops there. This reads the build's compile_commands.json and, for every
source a batch holds, runs the batch's own command with -fsyntax-only on that
source alone. Sources compiled outside the batches are left out: the build
itself compiled them on their own.

    scripts/check-includes.py BUILD_FOLDER [--jobs N]

Exits 1, with each failing source's messages, when a source does not compile
on its own.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

# The options of a compile command that name its output, which a syntax
# check does not write, with how many arguments follow each.
OUTPUT_OPTIONS = {"-o": 1, "-c": 1, "-MT": 1, "-MF": 1, "-MQ": 1, "-MD": 0, "-MMD": 0}
BATCHED_SOURCE = re.compile(r'^#include "(.+)"$', re.MULTILINE)


def batch_sources(batch):
    """The sources a unity batch includes, as CMake writes them."""
    with open(batch, encoding="utf-8") as text:
        return BATCHED_SOURCE.findall(text.read())


def alone_command(entry, source):
    """The batch's compile command, syntax only, for one of its sources."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command = []
    skip = 0
    for word in words[1:]:
        if skip:
            skip -= 1
        elif word in OUTPUT_OPTIONS:
            skip = OUTPUT_OPTIONS[word]
        else:
            command.append(word)
    return [words[0], *command, "-fsyntax-only", source]


def checks(build):
    """(source, command, folder) for every source of every batch."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as text:
        entries = json.load(text)
    for entry in entries:
        batch = os.path.join(entry["directory"], entry["file"])
        if "/Unity/unity_" not in batch:
            continue
        for source in batch_sources(batch):
            yield source, alone_command(entry, source), entry["directory"]


def check(source, command, folder):
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    return source, result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description="Compiles each source of a unity build on its own.")
    parser.add_argument("build", help="the build folder (its compile_commands.json)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="compilers at once")
    arguments = parser.parse_args()

    todo = list(checks(arguments.build))
    if not todo:
        print(f"{arguments.build} has no unity batches to check", file=sys.stderr)
        return 1
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=arguments.jobs) as pool:
        for source, status, output in pool.map(lambda job: check(*job), todo):
            if status != 0:
                failed.append(source)
                print(f"--- {source} does not compile on its own:\n{output}", end="")
    if failed:
        print(f"{len(failed)} of {len(todo)} sources do not compile on their own: add what each uses.")
        return 1
    print(f"{len(todo)} sources compile on their own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
