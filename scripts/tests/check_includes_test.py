#!/usr/bin/env python3
"""Tests of scripts/check-includes.py on a small tree of its own: a batch
that hides a missing include, a precompiled header that hides one, and the
record that spares unchanged sources."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-includes.py")
COMPILER = os.environ.get("CXX", "c++")


class CheckIncludes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.tree = os.path.realpath(self.folder.name)
        self.build = os.path.join(self.tree, "build")
        self.record = os.path.join(self.tree, "record")
        os.makedirs(os.path.join(self.build, "Unity"))
        # Names.cpp brings in <string>, which Greeting.cpp uses without
        # including it: batched after Names.cpp it compiles, alone it does not.
        self.write("Names.h", "#pragma once\nint nameCount();\n")
        self.write("Names.cpp", '#include "Names.h"\n#include <string>\nint nameCount() { return std::string("ab").size(); }\n')
        self.write("Greeting.h", "#pragma once\nint greetingLength();\n")
        self.write("Greeting.cpp", '#include "Greeting.h"\nint greetingLength() { return std::string("hi").size(); }\n')
        self.write("Lone.cpp", "int lone() { return 1; }\n")
        self.write("build/pch.hxx", "#include <string>\n")
        self.entries = []

    def tearDown(self):
        self.folder.cleanup()

    def read(self, name):
        with open(os.path.join(self.tree, name), encoding="utf-8") as file:
            return file.read()

    def write(self, name, text):
        with open(os.path.join(self.tree, name), "w", encoding="utf-8") as file:
            file.write(text)

    def batch(self, number, sources, extra=()):
        """A unity batch of sources, compiled with extra options."""
        batch = os.path.join(self.build, "Unity", f"unity_{number}_cxx.cxx")
        with open(batch, "w", encoding="utf-8") as file:
            file.writelines(f'#include "{os.path.join(self.tree, source)}"\n' for source in sources)
        self.entries.append({"directory": self.build, "file": batch,
                             "command": " ".join([COMPILER, "-std=c++20", f"-I{self.tree}", *extra,
                                                  "-o", f"unity_{number}.o", "-c", batch])})

    def lone(self, source, extra=()):
        """A source compiled on its own, with extra options."""
        path = os.path.join(self.tree, source)
        self.entries.append({"directory": self.build, "file": path,
                             "command": " ".join([COMPILER, "-std=c++20", *extra, "-o", "lone.o", "-c", path])})

    def run_check(self, *options):
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as file:
            json.dump(self.entries, file)
        return subprocess.run([sys.executable, SCRIPT, self.build, "--tree", self.tree, "--jobs", "2", *options],
                              capture_output=True, text=True)

    def test_a_source_that_leans_on_what_comes_before_it_fails(self):
        pch = f"-Winvalid-pch -include {self.build}/cmake_pch.hxx"
        self.write("build/cmake_pch.hxx", "#include <string>\n")
        cases = [
            ("a batch's earlier source", lambda: self.batch(0, ["Names.cpp", "Greeting.cpp"])),
            ("a precompiled header", lambda: self.lone("Greeting.cpp", pch.split())),
        ]
        for what, make in cases:
            with self.subTest(hidden_by=what):
                self.entries = []
                make()
                result = self.run_check()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("Greeting.cpp does not compile on its own", result.stdout)
                self.assertNotIn("Names.cpp does not", result.stdout)

    def test_sources_compiled_alone_without_a_precompiled_header_are_left_to_their_build(self):
        self.batch(0, ["Names.cpp"])
        self.lone("Greeting.cpp")  # fails alone, but its build already showed that
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("1 of 1 sources to compile", result.stdout)

    def test_the_record_spares_what_did_not_change_since_it_passed(self):
        self.write("Greeting.cpp", '#include "Greeting.h"\n#include <string>\n'
                                   'int greetingLength() { return std::string("hi").size(); }\n')
        self.batch(0, ["Names.cpp", "Greeting.cpp", "Lone.cpp"])
        first = self.run_check("--record", self.record, "--update")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("3 of 3 sources to compile", first.stdout)
        # Each change brings back exactly the sources that include it; without
        # --update the record stays as it was, so the changes add up.
        cases = [
            ("nothing", None, None, "0 of 3"),
            ("an unrelated file", "Other.txt", "x\n", "0 of 3"),
            ("a header", "Greeting.h", "#pragma once\nint greetingLength(); // longer\n", "1 of 3"),
            ("a source", "Lone.cpp", "int lone() { return 2; }\n", "2 of 3"),
        ]
        for what, name, text, expected in cases:
            with self.subTest(changed=what):
                if name:
                    self.write(name, text)
                result = self.run_check("--record", self.record)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f"{expected} sources to compile", result.stdout)
        # A source that fails leaves the record, and the others stay in it.
        self.write("Lone.cpp", "int lone() { return std::string().size(); }\n")
        failed = self.run_check("--record", self.record, "--update")
        self.assertEqual(failed.returncode, 1)
        self.assertIn("Lone.cpp does not compile on its own", failed.stdout)
        self.assertNotIn("Lone.cpp", self.read("record"))
        again = self.run_check("--record", self.record)
        self.assertIn("1 of 3 sources to compile", again.stdout)
        self.assertIn("Lone.cpp does not compile on its own", again.stdout)


if __name__ == "__main__":
    unittest.main()
