#!/usr/bin/env python3
"""The guard mutation tool, run over a tiny project made in a temporary folder with and without a test of each guard."""
import os
import pathlib
import re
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
file(GLOB library ${CMAKE_CURRENT_SOURCE_DIR}/security/*.cpp)
add_library(guarded ${library})
target_include_directories(guarded PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
add_subdirectory(tests/security)
"""

# The same function making a Google Test program.
GOOGLE_TEST = """find_package(GTest REQUIRED)
function(brevanta_test name)
  file(GLOB sources ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE guarded GTest::gtest_main)
endfunction()
function(unused name)"""

# Each test run alone and forced only where it makes a guard refuse: the last fails whenever it runs with any
# guard forced, so a forcing that ran it would be caught.
GOOGLE_TESTS = """#include <cstdlib>

#include <gtest/gtest.h>

#include "security/guarded.h"

TEST(Guarded, RefusesNegative) { EXPECT_ANY_THROW(Checked(-1)); }
TEST(Guarded, RefusesOdd) { EXPECT_ANY_THROW(Halved(3)); }
TEST(Guarded, PassesEven) { EXPECT_EQ(Halved(4), 2); }
TEST(Guarded, NeverForced) { EXPECT_EQ(std::getenv("BREVANTA_GUARD_FORCED"), nullptr); }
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


# A guard of each shape: its function, the shapes the tool prints for it, and a check that holds while the guard
# refuses. The last holds one term of two only.
SHAPES = (
    ("int Thrown(int value) { if (value < 0) throw std::invalid_argument(\"negative\"); return value; }",
     ["throw"], "Throws([] { Thrown(-1); })"),
    ("int Denied(int value) { if (value < 0) { deny(\"negative\"); } return value; }",
     ["helper"], "Throws([] { Denied(-1); })"),
    ("std::optional<int> Found(int value) { if (value < 0) return std::nullopt; return value; }",
     ["return-empty"], "!Found(-1)"),
    ("bool Allowed(int value) { if (value > 9) return false; return true; }", ["return-empty"], "!Allowed(10)"),
    ("std::string Named(int value) { if (value < 0) { return {}; } return \"named\"; }",
     ["return-empty"], "Named(-1).empty()"),
    ("int Parsed(int value) { if (value < 0) return fail(\"negative\"); return value; }",
     ["return-error"], "Parsed(-1) == -100"),
    ("int Dispatched(int value) { if (value < 0) return outcome(\"failed\", value); return value; }",
     ["return-error"], "Dispatched(-5) == 0"),
    ("void Answer(int value, std::string &reply) { if (value < 0) { reply = Refusal(\"negative\"); return; } "
     "reply = \"done\"; }",
     ["refusal-sent"], "[] { std::string reply; Answer(-1, reply); return reply == \"negative\"; }()"),
    ("Step Staged(int value, std::string &phase) { if (value < 0) { mark(\"candidate_unit_invalid\", phase); "
     "co_return; } phase = \"done\"; }",
     ["refusal-sent"], "[] { std::string phase; Staged(-1, phase); return phase == \"candidate_unit_invalid\"; }()"),
    ("int Stopped(int value) { if (value < 0) return outcome(\"service_stop_failed\", value); return value; }",
     ["return-error"], "Stopped(-5) == 0"),
    ("Json Selected(int value) { if (value < 0) return Json(); return Json{false}; }", ["return-empty"],
     "Selected(-1).null"),
    ("int Kept(int value) { if (value >= 0) return value; else throw std::invalid_argument(\"negative\"); }",
     ["else"], "Throws([] { Kept(-1); })"),
    ("int Coded(int value) { switch (value) { case 0: return 10; case 1: return 11; default: "
     "throw std::invalid_argument(\"unknown\"); } }",
     ["default"], "Throws([] { Coded(2); })"),
    ("int Bounded(int value) { RejectUnless(value >= 0 && value < 100, \"out_of_range\"); return value; }",
     ["reject-unless term 1", "reject-unless term 2"], "Throws([] { Bounded(-1); }) && Throws([] { Bounded(100); })"),
    ("bool Admitted(int value, int limit) { if (value < 0 || value > limit) return false; return true; }",
     ["return-empty term 1", "return-empty term 2"], "!Admitted(-1, 5)"),
)

# No guards of trust: an alive check, an item skipped, an answer, and a branch whose refusal is under an inner if (the
# inner if is the one guard here).
NOT_GUARDS = """
void Counted(bool alive, int &count) { if (!alive) return; ++count; }
int Summed(const int *values, int size) { int sum = 0; for (int i = 0; i < size; ++i) { if (values[i] < 0) continue; sum += values[i]; } return sum; }
bool Early(int value) { if (value == 0) return true; return value > 1; }
int Inner(int value) { if (value > 0) { if (value > 5) throw std::invalid_argument("big"); return value; } return 0; }
void Note(const char *, int &count) { ++count; }
void Current(bool current, int &count) { if (current) { Note("current_pinned_runtime", count); return; } ++count; }
"""

SHAPES_SOURCE = """#include "security/shapes.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "common/rejected.h"

namespace {
[[noreturn]] void deny(const char *code) { throw std::runtime_error(code); }
int fail(const char *) { return -100; }
int outcome(const char *, int) { return 0; }
std::string Refusal(const char *code) { return code; }
void mark(const char *code, std::string &phase) { phase = code; }
}

""" + "\n".join(row[0] for row in SHAPES) + "\n"

SHAPES_HEADER = """#pragma once
#include <coroutine>
#include <optional>
#include <string>
// A step that runs at once to its end, as a coroutine.
struct Step {
    struct promise_type {
        Step get_return_object() { return {}; }
        std::suspend_never initial_suspend() { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { throw; }
    };
};
struct Json {
    bool null = true;
};
int Thrown(int value);
int Denied(int value);
std::optional<int> Found(int value);
bool Allowed(int value);
std::string Named(int value);
int Parsed(int value);
int Dispatched(int value);
void Answer(int value, std::string &reply);
Step Staged(int value, std::string &phase);
int Stopped(int value);
Json Selected(int value);
int Kept(int value);
int Coded(int value);
int Bounded(int value);
bool Admitted(int value, int limit);
"""


def shapes_test():
    checks = " && ".join(f"({row[2]})" for row in SHAPES)
    return f"""#include "security/shapes.h"

template <typename Call>
bool Throws(Call call)
{{
    try {{
        call();
    }} catch (...) {{
        return true;
    }}
    return false;
}}

int main()
{{
    return ({checks}) ? 0 : 1;
}}
"""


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
            'security/guarded.cpp:9 reject-unless: RejectUnless(value >= 0, "negative")',
            'security/guarded.cpp:15 throw: if (value % 2 != 0) throw std::invalid_argument("odd");',
            "2 guards, 2 forcings: reject-unless 1 (1), throw 1 (1)",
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
            'security/refusing.cpp:9 helper: if (value > limit) Refuse("over");',
            "security/refusing.cpp:11 helper: if (value < 0) { deny();",
            "2 guards, 2 forcings: helper 2 (2)",
        ]))

    def test_a_file_and_line_names_the_guards_of_that_line_only(self):
        self.assertEqual(self.guards("--list", "security/guarded.cpp:15", "security/guarded.cpp:3"), (0, [
            'security/guarded.cpp:15 throw: if (value % 2 != 0) throw std::invalid_argument("odd");',
            "1 guards, 1 forcings: throw 1 (1)",
        ]))

    def test_a_guard_without_a_test_survives_and_one_with_a_test_is_caught(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)"))

        self.assertEqual(self.guards("security"), (1, [
            'security/guarded.cpp:15 throw: if (value % 2 != 0) throw std::invalid_argument("odd");',
            "    security/guarded.cpp Halved `value % 2 != 0` throw",
            "2 forcings: 1 caught, 1 survived, 0 listed, 0 did not build",
        ]))
        self.assertEqual((self.root / "security/guarded.cpp").read_text(), GUARDED)

        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)", "Halved(3)"))

        self.assertEqual(self.guards("security"), (0, ["2 forcings: 2 caught, 0 survived, 0 listed, 0 did not build"]))

    def test_a_test_that_gives_up_root_still_records_the_guards_it_makes_refuse(self):
        if os.geteuid() != 0:
            self.skipTest("only root can give root up")
        self.root.chmod(0o755)
        unprivileged = ("#include <unistd.h>\nint main()\n{\n"
                        "    if (setresuid(65534, 65534, 65534) != 0)\n        return 2;\n")
        write(self.root, "tests/security/checked_test.cpp",
              test_program("Checked(-1)", "Halved(3)").replace("int main()\n{\n", unprivileged))

        self.assertEqual(self.guards("security"), (0, ["2 forcings: 2 caught, 0 survived, 0 listed, 0 did not build"]))

    def test_a_test_program_of_another_folder_runs_when_named(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)"))
        write(self.root, "tests/other/CMakeLists.txt", "brevanta_test(other_tests)\n")
        write(self.root, "tests/other/halved_test.cpp", test_program("Halved(3)"))
        write(self.root, "CMakeLists.txt", PROJECT + "add_subdirectory(tests/other)\n")

        self.assertEqual(self.guards("security")[1][-1], "2 forcings: 1 caught, 1 survived, 0 listed, 0 did not build")
        self.assertEqual(self.guards("security", programs="other_tests"),
                         (0, ["2 forcings: 2 caught, 0 survived, 0 listed, 0 did not build"]))

    def test_a_run_over_one_file_keeps_the_files_an_earlier_run_forced(self):
        write(self.root, "security/other.cpp", "#include <stdexcept>\nvoid Other(int v) { if (v < 0) throw 1; }\n")
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)", "Halved(3)"))
        self.guards("security")
        other = self.root / "build-guards/src/security/other.cpp"
        self.assertIn("brevanta_guard_forced", other.read_text())

        self.assertEqual(self.guards("security/guarded.cpp"),
                         (0, ["2 forcings: 2 caught, 0 survived, 0 listed, 0 did not build"]))
        self.assertIn("brevanta_guard_forced", other.read_text())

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

        self.assertEqual(self.guards("security"), (0, ["3 forcings: 3 caught, 0 survived, 0 listed, 0 did not build"]))

    def test_a_file_whose_forced_copy_does_not_build_is_reported_and_the_others_still_run(self):
        write(self.root, "security/constant.cpp", """#include <stdexcept>
constexpr int Coded(int value)
{
    switch (value) {
    case 0:
        return 10;
    default:
        throw std::invalid_argument("unknown");
    }
}
int CodedAtRun(int value) { return Coded(value); }
""")
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)", "Halved(3)"))

        code, printed = self.guards("security")

        self.assertEqual(code, 1)
        self.assertRegex(printed[0], r"^security/constant\.cpp:7 default: default: "
                                     r'throw std::invalid_argument\("unknown"\); \(did not build: .*error.*\)$')
        self.assertEqual(printed[1:], ["3 forcings: 2 caught, 0 survived, 0 listed, 1 did not build"])

    def test_each_forcing_runs_the_google_tests_that_make_its_guard_refuse(self):
        write(self.root, "CMakeLists.txt", PROJECT.replace("function(brevanta_test name)", GOOGLE_TEST))
        write(self.root, "tests/security/checked_test.cpp", GOOGLE_TESTS)

        self.assertEqual(self.guards("security"), (0, ["2 forcings: 2 caught, 0 survived, 0 listed, 0 did not build"]))

        write(self.root, "tests/security/checked_test.cpp",
              GOOGLE_TESTS.replace("EXPECT_ANY_THROW(Halved(3))", "EXPECT_EQ(Halved(2), 1)"))

        self.assertEqual(self.guards("security"), (1, [
            'security/guarded.cpp:15 throw: if (value % 2 != 0) throw std::invalid_argument("odd");',
            "    security/guarded.cpp Halved `value % 2 != 0` throw",
            "2 forcings: 1 caught, 1 survived, 0 listed, 0 did not build",
        ]))

    def plant_shapes(self):
        write(self.root, "security/shapes.h", SHAPES_HEADER)
        write(self.root, "security/shapes.cpp", SHAPES_SOURCE)
        write(self.root, "tests/security/CMakeLists.txt", "brevanta_test(guarded_tests)\nadd_subdirectory(shapes)\n")
        write(self.root, "tests/security/shapes/CMakeLists.txt", "brevanta_test(shapes_tests)\n")
        write(self.root, "tests/security/shapes/shapes_test.cpp", shapes_test())

    def test_each_shape_of_guard_is_found_term_by_term_and_no_other_exit(self):
        self.plant_shapes()
        write(self.root, "security/others.cpp", "#include <stdexcept>\n" + NOT_GUARDS)

        code, printed = self.guards("--list", "security/shapes.cpp", "security/others.cpp")

        self.assertEqual(code, 0)
        found = [re.match(r"security/(\w+)\.cpp:(\d+) ([^:]+):", line).groups() for line in printed[:-1]]
        lines = SHAPES_SOURCE.splitlines()
        self.assertEqual([label for _, _, label in found], [label for row in SHAPES for label in row[1]] + ["throw"])
        self.assertEqual(found[-1][:2], ("others", "6"))
        for (_, number, _), row in zip(found, (row for row in SHAPES for _ in row[1])):
            self.assertEqual(lines[int(number) - 1], row[0])
        self.assertEqual(printed[-1], "16 guards, 18 forcings: reject-unless 1 (2), throw 2 (2), helper 1 (1), "
                                      "return-empty 5 (6), return-error 3 (3), refusal-sent 2 (2), else 1 (1), "
                                      "default 1 (1)")

    def test_every_shape_forced_is_caught_and_a_term_no_test_holds_survives_unless_kept(self):
        self.plant_shapes()
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)", "Halved(3)"))
        admitted = SHAPES_SOURCE.splitlines().index(SHAPES[-1][0]) + 1
        admitting = "if (value < 0 || value > limit) return false;"

        self.assertEqual(self.guards("security"), (1, [
            f"security/shapes.cpp:{admitted} return-empty term 2: {admitting} [value > limit]",
            "    security/shapes.cpp Admitted `value < 0 || value > limit` return-empty term 2",
            "19 forcings: 18 caught, 1 survived, 0 listed, 0 did not build",
        ]))

        write(self.root, "tools/guards-kept", "# Survivors no test can take.\n"
              "security/shapes.cpp Admitted `value < 0 || value > limit` return-empty term 2: the limit is never"
              " passed\n")

        self.assertEqual(self.guards(f"security/shapes.cpp:{admitted}"), (0, [
            f"security/shapes.cpp:{admitted} return-empty term 2: {admitting} [value > limit]"
            " (listed: the limit is never passed)",
            "2 forcings: 1 caught, 0 survived, 1 listed, 0 did not build",
        ]))

    def test_a_kept_survivor_that_is_no_longer_a_guard_stops_the_run(self):
        for entry in ("security/guarded.cpp Checked `value > 0` reject-unless: its condition changed",
                      "security/guarded.cpp Halved `value % 2 != 0` reject-unless: its shape changed",
                      "security/guarded.cpp Checked `value >= 0` reject-unless #2: there is one alone",
                      "security/guarded.cpp Halved `value >= 0` reject-unless: moved to another function",
                      "security/gone.cpp Gone `value` throw: the file is gone",
                      "security/guarded.cpp:9 reject-unless: named by its line"):
            with self.subTest(entry=entry):
                write(self.root, "tools/guards-kept", entry + "\n")

                code, printed = self.guards("--list", "security")

                self.assertNotEqual(code, 0)
                self.assertEqual(printed, [])

        write(self.root, "tools/guards-kept", "security/guarded.cpp Checked `value >= 0` reject-unless: kept\n")
        self.assertEqual(self.guards("--list", "security")[0], 0)

    def test_a_kept_survivor_follows_its_guard_when_lines_are_added_above_it(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(-1)"))
        write(self.root, "tools/guards-kept",
              "security/guarded.cpp Halved `value % 2 != 0` throw: odd values never come\n")
        listed = ' throw: if (value % 2 != 0) throw std::invalid_argument("odd"); (listed: odd values never come)'

        self.assertEqual(self.guards("security"), (0, [
            "security/guarded.cpp:15" + listed, "2 forcings: 1 caught, 0 survived, 1 listed, 0 did not build"]))

        write(self.root, "security/guarded.cpp", GUARDED.replace("int Halved(int value)\n{\n", """int Doubled(int value)
{
    return 2 * value;
}

int Halved(int value)
{
    // Halved only when even.
""").replace("value % 2 != 0", "value % 2 != /* odd */ 0").replace("(value % 2", "(value\n        % 2"))

        self.assertEqual(self.guards("security"), (0, [
            "security/guarded.cpp:21" + listed.replace("!= 0", "!= /* odd */ 0"),
            "2 forcings: 1 caught, 0 survived, 1 listed, 0 did not build"]))

    def test_guards_of_one_function_that_say_the_same_are_kept_apart_by_their_order(self):
        write(self.root, "security/guarded.cpp", GUARDED + """
int Twice(int value)
{
    if (value < 0)
        throw std::invalid_argument("negative");
    value -= 10;
    if (value < 0)
        throw std::invalid_argument("below ten");
    return value;
}
""")
        # Forced, the first lets -1 through to the second, which refuses it all the same.
        write(self.root, "tests/security/checked_test.cpp",
              test_program("Checked(-1)", "Halved(3)", "Twice(-1)", "Twice(5)").replace(
                  "int main()", "int Twice(int value);\nint main()"))
        write(self.root, "tools/guards-kept", "security/guarded.cpp Twice `value < 0` throw #2: the second\n")

        self.assertEqual(self.guards("security"), (1, [
            'security/guarded.cpp:22 throw: if (value < 0) throw std::invalid_argument("negative");',
            "    security/guarded.cpp Twice `value < 0` throw",
            "4 forcings: 3 caught, 1 survived, 0 listed, 0 did not build"]))

        write(self.root, "tools/guards-kept", "security/guarded.cpp Twice `value < 0` throw: the next one refuses\n")

        self.assertEqual(self.guards("security")[0], 0)

    def test_a_character_literal_with_a_prefix_is_no_code(self):
        write(self.root, "security/paths.cpp", """#include <stdexcept>
#include <string>
void Relative(const std::u16string &path)
{
    if (path.starts_with(u'/') || path.find(u')') != std::u16string::npos)
        throw std::invalid_argument("absolute");
}
""")

        self.assertEqual(self.guards("--list", "security/paths.cpp")[1][1:3], [
            "security/paths.cpp:5 throw term 2: if (path.starts_with(u'/') || path.find(u')') != std::u16string::npos)"
            ' throw std::invalid_argument("absolute"); [path.find(u\')\') != std::u16string::npos]',
            "1 guards, 2 forcings: throw 1 (2)"])

    def test_the_kept_list_of_the_tree_names_guards_of_the_default_run(self):
        listed = subprocess.run([sys.executable, str(GUARDS), "--list"], cwd=REPOSITORY, capture_output=True, text=True)

        self.assertEqual(listed.returncode, 0, listed.stderr)

    def test_tests_that_fail_unchanged_stop_the_run(self):
        write(self.root, "tests/security/checked_test.cpp", test_program("Checked(1)"))

        code, printed = self.guards("security")

        self.assertNotEqual(code, 0)
        self.assertEqual(printed, [])


if __name__ == "__main__":
    unittest.main()
