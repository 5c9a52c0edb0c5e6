#!/usr/bin/env python3
"""The guard mutation tool, run over a tiny project made in a temporary folder with and without a test of each guard."""
import os
import pathlib
import subprocess
import sys
import unittest

from script_tree import TreeTestCase, write

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
GUARDS = REPOSITORY / "tools" / "guards"

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(planted CXX)
set(CMAKE_CXX_STANDARD 20)
function(brevanta_test name)
  file(GLOB sources ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE guarded)
endfunction()
add_library(guarded security/guarded.cpp)
target_include_directories(guarded PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
add_subdirectory(tests/security)
"""

# Outside the folder the tool is run over, as the refusal helper of the real tree is.
REJECTED = """#pragma once
#include <stdexcept>
inline void RejectUnless(bool condition, const char *code)
{
    if (!condition)
        throw std::runtime_error(code);
}
"""

GUARDED = """#include "security/guarded.h"

#include <stdexcept>

#include "common/rejected.h"

int Checked(int value)
{
    RejectUnless(value >= 0, "negative");
    return value;
}

int Halved(int value)
{
    if (value % 2 != 0)
        throw std::invalid_argument("odd");
    return value / 2;
}
"""

HEADER = "#pragma once\nint Checked(int value);\nint Halved(int value);\n"

# A test program that fails (exits 1) when a call expected to throw returns.
REFUSES = """#include "security/guarded.h"

template <typename Call>
int Refuses(Call call)
{
    try {
        call();
    } catch (...) {
        return 0;
    }
    return 1;
}
"""


def test_program(*calls):
    body = " | ".join(f"Refuses([] {{ {call}; }})" for call in calls)
    return REFUSES + f"\nint main()\n{{\n    return {body};\n}}\n"


class GuardsTest(TreeTestCase):
    def setUp(self):
        super().setUp()
        write(self.root, "CMakeLists.txt", PROJECT)
        write(self.root, "security/guarded.h", HEADER)
        write(self.root, "security/guarded.cpp", GUARDED)
        write(self.root, "common/rejected.h", REJECTED)
        write(self.root, "tests/security/CMakeLists.txt", "brevanta_test(guarded_tests)\n")

    def guards(self, *arguments, programs=""):
        environment = dict(os.environ, GUARDS_JOBS="2", CCACHE_DISABLE="1", GUARDS_PROGRAMS=programs)
        result = subprocess.run([sys.executable, str(GUARDS), *arguments], cwd=self.root, capture_output=True,
                                text=True, env=environment)
        return result.returncode, result.stdout.splitlines()

    def test_the_guards_of_a_file_are_listed_without_building(self):
        self.assertEqual(self.guards("--list", "security"), (0, [
            'security/guarded.cpp:9: RejectUnless(value >= 0, "negative")',
            'security/guarded.cpp:15: if (value % 2 != 0) throw std::invalid_argument("odd");',
        ]))
        self.assertFalse((self.root / "build-guards").exists())

    def test_a_call_of_a_helper_that_never_returns_is_a_guard(self):
        write(self.root, "security/refusing.h", "#pragma once\n[[noreturn]] void Refuse(const char *code);\n")
        write(self.root, "security/refusing.cpp", """#include "security/refusing.h"
#include <stdexcept>
namespace {
[[noreturn]] inline void deny() { throw std::runtime_error("denied"); }
}
void Refuse(const char *code) { throw std::runtime_error(code); }
int Checked(int value, int limit)
{
    if (value > limit)
        Refuse("over");
    if (value < 0) {
        deny();
    }
    if (value == 1)
        helper.deny();
    if (value == 2)
        Logged("two");
    return value;
}
""")

        self.assertEqual(self.guards("--list", "security/refusing.cpp"), (0, [
            'security/refusing.cpp:9: if (value > limit) Refuse("over");',
            "security/refusing.cpp:11: if (value < 0) { deny();",
        ]))

    def test_a_file_and_line_names_the_guards_of_that_line_only(self):
        self.assertEqual(self.guards("--list", "security/guarded.cpp:15", "security/guarded.cpp:3"), (0, [
            'security/guarded.cpp:15: if (value % 2 != 0) throw std::invalid_argument("odd");',
        ]))

    def test_a_guard_without_a_test_survives_and_one_with_a_test_is_caught(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)"))

        self.assertEqual(self.guards("security"), (1, [
            'security/guarded.cpp:15: if (value % 2 != 0) throw std::invalid_argument("odd");',
            "2 guards: 1 caught, 1 survived, 0 did not build",
        ]))
        self.assertEqual((self.root / "build-guards/0/src/security/guarded.cpp").read_text(), GUARDED)

        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)", "Halved(3)"))

        self.assertEqual(self.guards("security"), (0, ["2 guards: 2 caught, 0 survived, 0 did not build"]))

    def test_a_test_program_of_another_folder_runs_when_named(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)"))
        write(self.root, "tests/other/CMakeLists.txt", "brevanta_test(other_tests)\n")
        write(self.root, "tests/other/halved_test.cpp", test_program("Halved(3)"))
        write(self.root, "CMakeLists.txt", PROJECT + "add_subdirectory(tests/other)\n")

        self.assertEqual(self.guards("security")[1][-1], "2 guards: 1 caught, 1 survived, 0 did not build")
        self.assertEqual(self.guards("security", programs="other_tests"),
                         (0, ["2 guards: 2 caught, 0 survived, 0 did not build"]))

    def test_a_guard_whose_condition_declares_a_variable_still_builds_when_forced(self):
        write(self.root, "security/guarded.cpp", GUARDED + """
int Found(const char *text)
{
    if (const char *x = __builtin_strchr(text, 'x'))
        throw std::invalid_argument(x);
    return 0;
}
""")
        write(self.root, "tests/security/checked_test.cpp",
              test_program("Checked(-1)", "Halved(3)").replace("int main()", "int Found(const char *text);\nint main()")
              .replace("Refuses([] { Halved(3); })", "Refuses([] { Halved(3); }) | Refuses([] { Found(\"x\"); })"))

        self.assertEqual(self.guards("security"), (0, ["3 guards: 3 caught, 0 survived, 0 did not build"]))

    def test_tests_that_fail_unchanged_stop_the_run(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(1)"))

        code, printed = self.guards("security")

        self.assertNotEqual(code, 0)
        self.assertEqual(printed, [])


if __name__ == "__main__":
    unittest.main()
