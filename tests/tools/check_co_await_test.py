#!/usr/bin/env python3
"""The co_await temporaries check, run over trees made in temporary folders and over the reproducer."""
import importlib.util
import pathlib
import re
import shutil
import unittest
from importlib.machinery import SourceFileLoader

from script_tree import TreeTestCase, run_script, write

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPOSITORY / "tools" / "check-co-await"
REPRODUCER = REPOSITORY / "tests" / "tools" / "co_await_temporaries"

# Types a planted statement may build: an aggregate owning memory, aggregates of pointers only,
# and a class with a constructor.
TYPES = """#pragma once
#include <memory>
#include <string>
struct Probe { int value = 0; };
struct Owner
{
    std::shared_ptr<Probe> shared;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) {}
    void await_resume() {}
};
struct Bundle { std::shared_ptr<Probe> probe; std::string text; };
struct Wake { Box *box; const Probe &probe; };
struct Later {};
class Constructed
{
public:
    explicit Constructed(std::shared_ptr<Probe> shared);
private:
    std::shared_ptr<Probe> m_shared;
};
"""


def load(path):
    """A script without a .py suffix, loaded as a module."""
    name = path.name.replace("-", "_")
    spec = importlib.util.spec_from_loader(name, SourceFileLoader(name, str(path)))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_check(root):
    return run_script(CHECK, root)


def coroutine(body):
    return f'#include "app/common/types.h"\n\nQCoro::Task<> planted()\n{{\n{body}\n}}\n'


class CheckCoAwaitTest(TreeTestCase):
    def test_the_repository_passes(self):
        self.assertEqual(run_check(REPOSITORY), (0, ""))

    def test_an_aggregate_argument_planted_in_a_copy_of_the_application_is_reported(self):
        shutil.copytree(REPOSITORY / "app", self.root / "app")
        self.assertEqual(run_check(self.root), (0, ""))
        home = self.root / "app" / "studio" / "home" / "home_model.cpp"
        lines = home.read_text(encoding="utf-8").splitlines(keepends=True)
        planted = "    co_await controller.send(QString(), SendOptions{.taskContext = QStringLiteral(\"x\")});\n"
        lines += ["\n", "QCoro::Task<> plantedSend(KelvaroController &controller)\n", "{\n", planted, "}\n"]
        home.write_text("".join(lines), encoding="utf-8")

        code, after = run_check(self.root)

        self.assertEqual(code, 1)
        self.assertEqual(after.splitlines(), [f"app/studio/home/home_model.cpp:{len(lines) - 1}: awaits beside a braced "
                                              "temporary SendOptions{...}; name it in a statement of its own first"])

    def test_only_aggregates_and_copying_lambdas_in_an_awaiting_statement_fail(self):
        cases = [
            # (body of a coroutine, passes)
            ("    co_await fetch(probe);", True),
            ("    co_await source->fetch(std::string(\"x\"), QString());", True),
            ("    const int value = (co_await source.produce()).value;", True),
            ("    co_await [&] { return fetch(probe); }();", True),
            ("    co_await [this] { return fetch(); }();", True),
            ("    co_await Wake{box, probe};\n    co_await Later{};", True),
            ("    co_await Constructed{std::make_shared<Probe>()};", True),
            ("    co_await fetch(QString{text}, std::optional<int>{1});", True),
            ("    Bundle named{probe, text};\n    co_await fetch(std::move(named));", True),
            ("    if (co_await fetch(probe)) {\n        use(Bundle{probe, text});\n    }", True),
            ("    if (co_await fetch(probe))\n        use(Bundle{probe, text});", True),
            ("    connect(a, b, [probe] { use(probe); });\n    co_await fetch(probe);", True),
            ("    auto running = [probe]() -> QCoro::Task<> { co_await fetch(probe); };", True),
            ("    // co_await fetch(Bundle{probe, text});\n    use(\"co_await Owner{}\");", True),
            ("    co_await [probe] { return fetch(probe); }();", False),
            ("    co_await [p = shared]() -> QCoro::Task<> {\n        co_await p->run();\n    }();", False),
            ("    co_await [=] { return fetch(probe); }();", False),
            ("    co_await Owner{shared};", False),
            ("    co_await fetch(Bundle{probe, text});", False),
            ("    co_await fetch({probe, text});", False),
            ("    co_await fetch(Unknown{probe});", False),
            ("    const int value = Bundle{probe, text}.size() + co_await fetch(probe);", False),
            ("    co_return Bundle{co_await fetch(probe), text};", False),
            ("    use([probe] { return probe.value; }() + co_await fetch(probe));", False),
        ]
        write(self.root, "app/common/types.h", TYPES)
        for body, passes in cases:
            with self.subTest(body=body):
                write(self.root, "app/common/planted.cpp", coroutine(body))
                code, output = run_check(self.root)
                self.assertEqual(code, 0 if passes else 1, output)
                if not passes:
                    self.assertRegex(output, r"^app/common/planted\.cpp:[5-7]: awaits beside ")

    def test_the_local_relay_is_checked_beside_the_application(self):
        write(self.root, "app/common/types.h", TYPES)
        write(self.root, "local_relay/planted.cpp", coroutine("    co_await fetch(Bundle{probe, text});"))

        code, output = run_check(self.root)

        self.assertEqual(code, 1, output)
        self.assertRegex(output, r"^local_relay/planted\.cpp:5: awaits beside a braced temporary Bundle")

    def test_the_check_refuses_exactly_the_shapes_the_reproducer_proves_unsafe(self):
        check = load(CHECK)
        rule = load(REPRODUCER / "run")
        source = (REPRODUCER / "temporaries.cpp").read_text(encoding="utf-8")
        blanked = check.blank_comments_and_literals(source)
        lines = source.splitlines()
        shapes = dict(re.findall(r'SHAPE\("(\w+)", (\w+)\)', source))
        starts = {}
        for number, line in enumerate(lines, start=1):
            if function := re.match(r"typename F::Root (\w+)\(\)", line):
                starts[function.group(1)] = number

        def shape_at(line):
            function = max((start, name) for name, start in starts.items() if start <= line)[1]
            return next(shape for shape, defined in shapes.items() if defined == function)

        refused = {shape_at(line) for line, _ in check.findings_in(blanked, check.HarmlessTypes([blanked]))}

        self.assertEqual(refused, rule.PROVEN_UNSAFE | rule.REFUSED_UNSEEN)


if __name__ == "__main__":
    unittest.main()
