#pragma once

#include "app/course/course.h"
#include "app/course/progress_controller.h"
#include "app/course/progress_store.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/temp_dir.h"

#include <QPushButton>

#include <memory>

namespace brevanta::test {

// Eight lessons: L01 with two checks and two prompts, L02 without a prompt, L03 without checks,
// the others with one check each.
inline Course fixtureCourse()
{
    Json lessons = Json::array();
    for (int number = 1; number <= 8; ++number) {
        const std::string id = "L0" + std::to_string(number);
        Json cards = Json::array();
        if (number != 2)
            cards.push_back({{"type", "prompt"}, {"code", "Поручение " + id}});
        if (number == 1) {
            cards.push_back({{"type", "checklist"}, {"items", {"первая", "вторая"}}});
            cards.push_back({{"type", "prompt"}, {"code", "Продолжение"}});
        } else if (number != 3) {
            cards.push_back({{"type", "checklist"}, {"items", {"проверка " + id}}});
        }
        cards.push_back({{"type", "challenge"}, {"text", "Сами " + id}});
        cards.push_back({{"type", "explain"}, {"title", "Зачем " + id}, {"paragraphs", {"абзац", 42}}});
        cards.push_back({{"type", "steps"}, {"items", {"шаг"}}});
        cards.push_back({{"type", "note"}, {"text", "нигде"}});
        lessons.push_back({{"id", id}, {"goal", "Цель " + id}, {"why", "Смысл " + id}, {"cards", cards}});
    }
    const Json root{{"version", "2.0"}, {"lessons", lessons}};
    return Course::parse(QByteArray::fromStdString(root.dump()));
}

// A trainer stand-in for tests: a button that counts its presses and reports each as solved.
inline QWidget *countingExercise(int, std::function<void()> onComplete)
{
    auto *button = new QPushButton(QStringLiteral("0"));
    QObject::connect(button, &QPushButton::clicked, button, [button, onComplete] {
        button->setText(QString::number(button->text().toInt() + 1));
        onComplete();
    });
    return button;
}

// The fixture course with its progress stored in a temporary directory.
struct CourseWorld
{
    explicit CourseWorld(Progress start = {})
        : store(qpath(dir.path()))
        , progress(std::move(start), store)
    {
    }

    std::filesystem::path file(const char *name) const { return dir / name; }

    TempDir dir;
    Course course = fixtureCourse();
    ProgressStore store;
    ProgressController progress;
};

} // namespace brevanta::test
