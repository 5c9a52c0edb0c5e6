#!/usr/bin/env python3
"""The check of objects used after an await, run over trees made in temporary folders."""
import pathlib
import shutil
import unittest

from script_tree import TreeTestCase, run_script, write

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPOSITORY / "tools" / "check-await-lifetime"

# A model whose planted coroutine awaits; its members are an m_ field, a field without the prefix,
# a function and a signal.
MODEL = """#pragma once
#include <QObject>
#include <QPointer>
class Model : public QObject
{
    Q_OBJECT
public:
    QCoro::Task<> planted(int count);
    bool ready = false;
    static int shared();
signals:
    void changed();
private:
    void redraw();
    bool stillShown(const QPointer<Model> &self) const;
    int m_count = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
"""


def coroutine(body, owner="Model"):
    return f'#include "app/studio/model.h"\n\nQCoro::Task<> {owner}::planted(int count)\n{{\n{body}\n}}\n'


def derived_coroutine(body, base="QWidget"):
    """A coroutine of a class derived from the toolkit's `base` or one of the application's, whose members it has."""
    return (f'#include "app/studio/model.h"\n\nclass Panel : public {base}\n{{\npublic:\n'
            '    QCoro::Task<> planted(int count);\n};\n\n' + coroutine(body, "Panel").split("\n", 2)[2])


def coroutine_in_class(body):
    """A coroutine defined inside its class's body."""
    inner = "\n".join("    " + line if line else line for line in body.split("\n"))
    return ('#include "app/studio/model.h"\n\nclass Inline : public QObject\n{\npublic:\n'
            f'    QCoro::Task<> planted(int count)\n    {{\n{inner}\n    }}\n\nprivate:\n    int m_count = 0;\n}};\n')


def coroutine_lambda(capture, body):
    """A coroutine lambda made by a member function of the model."""
    inner = "\n".join("    " + line if line else line for line in body.split("\n"))
    return ('#include "app/studio/model.h"\n\nvoid Model::redraw()\n{\n'
            f'    auto planted = [{capture}](int count) -> QCoro::Task<> {{\n{inner}\n    }};\n    start(planted(1));\n}}\n')


class CheckAwaitLifetimeTest(TreeTestCase):
    def test_the_repository_passes(self):
        self.assertEqual(run_script(CHECK, REPOSITORY), (0, ""))

    def test_an_unchecked_use_planted_in_a_copy_of_the_application_is_reported(self):
        shutil.copytree(REPOSITORY / "app", self.root / "app")
        self.assertEqual(run_script(CHECK, self.root), (0, ""))
        source = self.root / "app" / "studio" / "updates" / "desktop_updates_card_model.cpp"
        text = source.read_text(encoding="utf-8")
        guarded = "    co_await std::move(installing);\n    if (!alive)\n        co_return;\n    m_release.reset();\n"
        self.assertIn(guarded, text)
        unguarded = text.replace(guarded, "    co_await std::move(installing);\n    m_release.reset();\n")
        source.write_text(unguarded, encoding="utf-8")
        line = unguarded[:unguarded.index("    m_release.reset();\n    m_archive.reset();\n    m_status")].count("\n") + 1

        code, output = run_script(CHECK, self.root)

        self.assertEqual(code, 1)
        self.assertEqual(output.splitlines(), [f"app/studio/updates/desktop_updates_card_model.cpp:{line}: "
                                               "DesktopUpdatesCardModel::installStep uses m_release after a co_await "
                                               "with no alive check between"])

    def test_a_member_written_by_the_awaiting_statement_in_a_copy_of_the_application_is_reported(self):
        shutil.copytree(REPOSITORY / "app", self.root / "app")
        source = self.root / "app" / "studio" / "updates" / "desktop_updates_card_model.cpp"
        text = source.read_text(encoding="utf-8")
        guarded = ("    const QString archive = co_await std::move(downloading);\n    if (!alive)\n        co_return;\n"
                   "    m_archive = archive;\n")
        self.assertIn(guarded, text)
        unguarded = text.replace(guarded, "    m_archive = co_await std::move(downloading);\n")
        source.write_text(unguarded, encoding="utf-8")
        line = unguarded[:unguarded.index("    m_archive = co_await")].count("\n") + 1

        code, output = run_script(CHECK, self.root)

        self.assertEqual(code, 1)
        self.assertEqual(output.splitlines(), [f"app/studio/updates/desktop_updates_card_model.cpp:{line}: "
                                               "DesktopUpdatesCardModel::downloadStep uses m_archive after a co_await "
                                               "with no alive check between"])

    def test_the_wake_client_the_link_frees_when_its_last_user_leaves_is_checked(self):
        shutil.copytree(REPOSITORY / "app", self.root / "app")
        source = self.root / "app" / "wake" / "remote_wake_client.cpp"
        text = source.read_text(encoding="utf-8")
        awaited = "    const Json saved = co_await std::move(reading);\n    ensure(self, scope);\n    const Json *body"
        self.assertIn(awaited, text)
        source.write_text(text.replace(awaited, awaited.replace("    ensure(self", "    m_busy = false;\n    ensure(self")),
                          encoding="utf-8")

        code, output = run_script(CHECK, self.root)

        self.assertEqual(code, 1)
        self.assertRegex(output, r"^app/wake/remote_wake_client\.cpp:\d+: RemoteWakeClient::savedText uses m_busy ")

    def test_only_a_use_of_the_object_after_an_await_with_no_check_between_fails(self):
        cases = [
            # (body of Model::planted, passes)
            ("    m_count = count;\n    co_await later();", True),
            ("    co_await later();\n    co_return;", True),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (!alive)\n        co_return;\n"
             "    m_count = count;", True),
            ("    const std::weak_ptr<bool> alive = m_alive;\n    co_await later();\n    if (alive.expired())\n"
             "        co_return;\n    redraw();", True),
            ("    const std::shared_ptr<bool> alive = m_alive;\n    co_await later();\n    if (!*alive)\n"
             "        co_return;\n    emit changed();", True),
            ("    const QPointer<Model> self(this);\n    co_await later();\n    if (!stillShown(self))\n"
             "        co_return;\n    ready = true;", True),
            ("    const QPointer<Model> self(this);\n    const auto current = [self] { return self && true; };\n"
             "    co_await later();\n    if (current())\n        m_count = 1;", True),
            ("    const QPointer<Model> alive(this);\n    while (alive && m_count < count) {\n"
             "        co_await later();\n    }", True),
            ("    if (count) {\n        co_await later();\n    } else {\n        m_count = 0;\n    }", True),
            ("    if (count)\n        co_return co_await later();\n    m_count = 0;", True),
            ("    co_await later();\n    const int ready = 1;\n    use(ready, shared());", True),
            ("    co_await later();\n    other->m_count = 1;\n    other.redraw();", True),
            ("    co_await later();\n    m_count = count;", False),
            ("    co_await later();\n    use(this);", False),
            ("    co_await later();\n    redraw();", False),
            ("    co_await later();\n    emit changed();", False),
            ("    co_await later();\n    ready = true;", False),
            ("    co_await later();\n    const QPointer<Model> alive(this);\n    if (!alive)\n        co_return;", False),
            ("    const QPointer<QProcess> process(m_process);\n    co_await later();\n    if (!process)\n"
             "        co_return;\n    m_count = 0;", False),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (!alive)\n        co_return;\n"
             "    co_await later();\n    m_count = 0;", False),
            ("    const QPointer<Model> alive(this);\n    while (m_count < count && alive) {\n"
             "        co_await later();\n    }", False),
            ("    if (count) {\n        co_await later();\n    }\n    m_count = 0;", False),
            # The check of a token inside a lambda that takes it by reference, as a sign-in generation is tested.
            ("    const QPointer<Model> alive(this);\n    const int at = m_count;\n"
             "    const auto current = [&] { return alive && m_count == at; };\n    co_await later();\n"
             "    if (!current())\n        co_return;\n    m_count = 1;", True),
            ("    const QPointer<Model> alive(this);\n    const int at = m_count;\n"
             "    const auto current = [&] { return !alive || m_count == at; };\n    co_await later();\n"
             "    if (!current())\n        co_return;\n    m_count = 1;", False),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (alive)\n        redraw();", True),
            ("    const QPointer<Model> alive(this);\n    if (count) {\n        co_await later();\n"
             "        if (!alive)\n            co_return;\n    }\n    m_count = 0;", True),
            ("    const QPointer<Model> alive(this);\n    for (int i = 0; i < count; ++i) {\n        redraw();\n"
             "        co_await later();\n        if (!alive)\n            co_return;\n    }", True),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    const bool goOn = alive && m_count > 0;\n"
             "    if (goOn)\n        redraw();", True),
            ("    m_count = co_await later();", False),
            ("    co_await later();\n    co_await wait(m_count);", False),
            ("    co_return co_await later() + m_count;", False),
            ("    if (co_await later())\n        m_count = 1;", False),
            ("    if (co_await later()) {\n        redraw();\n    }", False),
            ("    for (int i = 0; i < count; ++i) {\n        redraw();\n        co_await later();\n    }", False),
            ("    do {\n        redraw();\n        co_await later();\n    } while (count);", False),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (alive)\n        log();\n"
             "    m_count = 1;", False),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (!alive)\n        log();\n"
             "    m_count = 1;", False),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (count) {\n        if (!alive)\n"
             "            co_return;\n    }\n    m_count = 1;", False),
            ("    const QPointer<Model> alive(this);\n    while (count) {\n        co_await later();\n        if (!alive)\n"
             "            break;\n        redraw();\n    }\n    m_count = 0;", False),
            ("    const QPointer<Model> alive(this);\n    co_await later();\n    if (count) {\n        co_await later();\n"
             "        if (!alive)\n            co_return;\n    }\n    m_count = 0;", False),
            ("    const QPointer<Model> alive(this);\n    try {\n        co_await later();\n        if (!alive)\n"
             "            co_return;\n    } catch (...) {\n        m_count = 0;\n    }", False),
            ("    try {\n        co_await later();\n    } catch (...) {\n        co_return;\n    }\n    m_count = 0;", False),
            ("    try {\n        co_await later();\n        co_return;\n    } catch (...) {\n        m_count = 0;\n    }", False),
            ("    const QPointer<Model> alive(this);\n    try {\n        co_await later();\n        if (!alive)\n"
             "            co_return;\n    } catch (...) {\n        if (!alive)\n            co_return;\n    }\n"
             "    m_count = 0;", True),
            ("    auto self = this;\n    co_await later();\n    if (!self)\n        co_return;\n    m_count = 1;", False),
            (derived_coroutine("    co_await later();\n    update();"), False),
            (derived_coroutine("    co_await later();\n    setEnabled(count > 0);"), False),
            (derived_coroutine("    co_await later();\n    redraw();", "Model"), False),
            (derived_coroutine("    const QPointer<Panel> alive(this);\n    co_await later();\n    if (alive)\n"
                              "        update();"), True),
            (coroutine_in_class("    co_await later();\n    m_count = count;"), False),
            (coroutine_in_class("    const QPointer<Inline> alive(this);\n    co_await later();\n    if (!alive)\n"
                                "        co_return;\n    m_count = count;"), True),
            (coroutine_lambda("this", "    co_await later();\n    m_count = count;"), False),
            (coroutine_lambda("&", "    co_await later();\n    emit changed();"), False),
            (coroutine_lambda("=", "    co_await later();\n    redraw();"), False),
            (coroutine_lambda("self = QPointer<Model>(this), this",
                              "    co_await later();\n    if (!self)\n        co_return;\n    m_count = count;"), True),
            (coroutine_lambda("link", "    co_await later();\n    link->m_count = count;"), True),
        ]
        write(self.root, "app/studio/model.h", MODEL)
        for body, passes in cases:
            source = body if body.startswith("#include") else coroutine(body)
            with self.subTest(source=source):
                write(self.root, "app/studio/model.cpp", source)
                code, output = run_script(CHECK, self.root)
                self.assertEqual(code, 0 if passes else 1, output)
                if not passes:
                    self.assertRegex(output, r"^app/studio/model\.cpp:\d+: (?:Model|Panel|Inline)::\w+[^:]* uses ")

    def test_a_class_whose_owner_outlives_its_calls_is_not_checked(self):
        write(self.root, "app/studio/model.h", MODEL.replace("class Model", "class KelvaroController"))
        write(self.root, "app/studio/model.cpp", coroutine("    co_await later();\n    m_count = count;",
                                                           "KelvaroController"))

        self.assertEqual(run_script(CHECK, self.root), (0, ""))


if __name__ == "__main__":
    unittest.main()
