/*
 * Pins down what the application's exceptions carry and how they are put into words. A message
 * goes in as a QString and comes back from message() as the same text and from what() as UTF-8
 * bytes. The last test raises one exception after another and catches each as std::exception, the
 * type through which failureText gives the bare message and failureDescription adds a prefix for
 * refused input and refused state.
 */
#include "app/common/failures.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>

namespace brevanta {
namespace {

TEST(Failure, GivesItsRussianMessageAsUtf8)
{
    const RpcFailure failure(QStringLiteral("Агент не ответил"));
    EXPECT_EQ(failure.message(), QStringLiteral("Агент не ответил"));
    // Each Cyrillic letter is two bytes here, written as escapes, so a conversion through a local
    // 8-bit code page would be caught.
    EXPECT_STREQ(failure.what(), "\xd0\x90\xd0\xb3\xd0\xb5\xd0\xbd\xd1\x82 \xd0\xbd\xd0\xb5 "
                                 "\xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82\xd0\xb8\xd0\xbb");
}

TEST(Failure, SharedFailuresAreCaughtAsTheBase)
{
    try {
        throw RelayFailure(409, QStringLiteral("Устройство занято"));
    } catch (const Failure &failure) {
        // Catching by reference keeps the whole thrown object; caught by value it would be sliced
        // and this cast would give null.
        const auto *relay = dynamic_cast<const RelayFailure *>(&failure);
        ASSERT_NE(relay, nullptr);
        EXPECT_EQ(relay->status(), 409);
        EXPECT_EQ(relay->detail(), QStringLiteral("Устройство занято"));
        EXPECT_EQ(failure.message(), relay->detail());
    }
}

TEST(Failure, AdmissionFailureCarriesOnlyItsFlag)
{
    const SecurityAdmissionFailure certain(false);
    const SecurityAdmissionFailure uncertain(true);
    EXPECT_FALSE(certain.uncertain());
    EXPECT_TRUE(uncertain.uncertain());
    // The text is the same for both, so code that must tell the two apart has to ask uncertain().
    EXPECT_EQ(certain.message(), uncertain.message());
    EXPECT_FALSE(certain.message().isEmpty());
}

TEST(Failure, ADescriptionNamesTheKindOfTheApplicationsOwnRefusalsOnly)
{
    const struct
    {
        const char *name;
        std::function<void()> raise;
        QString text;
        QString description;
    } cases[] = {
        {"refused input", [] { throw ValidationFailure(QStringLiteral("Некорректный JSON")); },
         QStringLiteral("Некорректный JSON"), QStringLiteral("Неверные данные: Некорректный JSON")},
        {"refused state", [] { throw StateRefusal(QStringLiteral("Codex отключён")); }, QStringLiteral("Codex отключён"),
         QStringLiteral("Сейчас недоступно: Codex отключён")},
        {"a relay's answer, a form check among them",
         [] { throw RelayFailure(400, QStringLiteral("Пароли не совпадают. Повторите пароль.")); },
         QStringLiteral("Пароли не совпадают. Повторите пароль."), QStringLiteral("Пароли не совпадают. Повторите пароль.")},
        {"a time-out", [] { throw TimeoutFailure(QStringLiteral("Агент не ответил")); }, QStringLiteral("Агент не ответил"),
         QStringLiteral("Агент не ответил")},
        {"another failure", [] { throw Failure(QStringLiteral("Нет связи с сервером")); },
         QStringLiteral("Нет связи с сервером"), QStringLiteral("Нет связи с сервером")},
        {"an exception of the library", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full"),
         QStringLiteral("disk full")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached when raise() returns without throwing; the loop still goes on to the next
            // case.
            ADD_FAILURE() << "nothing was raised";
        } catch (const std::exception &failure) {
            EXPECT_EQ(failureText(failure), c.text);
            EXPECT_EQ(failureDescription(failure), c.description);
        }
    }
}

} // namespace
} // namespace brevanta
