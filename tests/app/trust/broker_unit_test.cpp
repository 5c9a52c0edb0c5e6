/*
 * Checks how BrokerUnit reads and rewrites the text of the broker's systemd unit, with no file or
 * service manager involved. unitWith() wraps the lines of a case in a whole unit and startLine()
 * writes a start line in the accepted form. One table asks which executable a unit starts, the
 * other whether its address family line is a known one and what the unit becomes with the full
 * line. An empty optional stands for a unit that gives no answer.
 */
#include "app/trust/broker_unit.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brevanta {
namespace {

// startLine() spells this folder out again, so both have to change together.
const QString home = QStringLiteral("/home/ana");
const QString broker = QStringLiteral("/home/ana/.local/share/brevanta/security-v1");

// `service` follows the [Service] line directly and ends with its own line break; the break added
// after it leaves a blank line before [Install].
QString unitWith(const QString &service)
{
    return QStringLiteral("[Unit]\nDescription=Broker\n\n[Service]\n") + service + QStringLiteral("\n[Install]\nWantedBy=default.target\n");
}

QString startLine(const char *version)
{
    return QStringLiteral("ExecStart=\"/home/ana/.local/lib/kelvaro-security/%1/keystead\" --directory \"%2\"\n")
        .arg(QLatin1String(version), broker);
}

TEST(BrokerUnit, TheOneStartLineInItsExactFormNamesTheInstalledExecutable)
{
    struct Case
    {
        const char *name;
        QString service;
        std::optional<QString> installed;
    };
    // The refusals stay close to the accepted form, such as two blanks in front or one argument
    // more: a near match gives no path at all.
    const std::vector<Case> cases{
        {"v1", startLine("v1"), home + QStringLiteral("/.local/lib/kelvaro-security/v1/keystead")},
        {"v2", startLine("v2"), home + QStringLiteral("/.local/lib/kelvaro-security/v2/keystead")},
        {"another version folder", startLine("v3"), std::nullopt},
        {"leading blanks", QStringLiteral("  ") + startLine("v1"), std::nullopt},
        {"two start lines", startLine("v1") + startLine("v1"), std::nullopt},
        {"a second indented start line", startLine("v1") + QStringLiteral("\t") + startLine("v2"), std::nullopt},
        {"another broker directory", QString(startLine("v1")).replace(QStringLiteral("security-v1"), QStringLiteral("other")),
         std::nullopt},
        {"unquoted", QStringLiteral("ExecStart=/home/ana/.local/lib/kelvaro-security/v1/keystead --directory %1\n").arg(broker),
         std::nullopt},
        {"an extra argument", QString(startLine("v1")).replace(QStringLiteral("\"\n"), QStringLiteral("\" --verbose\n")),
         std::nullopt},
        {"no start line", QStringLiteral("Type=simple\n"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BrokerUnit(unitWith(c.service)).installedExecutable(home, broker), c.installed) << c.name;
}

TEST(BrokerUnit, TheAddressFamilyLineIsNormalisedToTheFullOne)
{
    // The constant is a whole line without its break, so the expected units add one.
    const QString full = QLatin1String(BrokerUnit::fullAddressFamilies);
    struct Case
    {
        const char *name;
        QString unit;
        bool supported;
        // Left empty and not compared where `supported` is false.
        std::optional<QString> normalised;
    };
    // A missing line is put in right after [Service], ahead of the start line, and an existing one
    // is replaced where it stands. The inserted line takes the break of the [Service] line, so
    // CRLF stays CRLF. Without a complete [Service] line the policy still counts as supported, but
    // there is no place for the new line and no unit comes back.
    const std::vector<Case> cases{
        {"none: added right after [Service]", unitWith(startLine("v1")), true,
         unitWith(full + QStringLiteral("\n") + startLine("v1"))},
        {"only AF_UNIX", unitWith(startLine("v1") + QStringLiteral("RestrictAddressFamilies=AF_UNIX\n")), true,
         unitWith(startLine("v1") + full + QStringLiteral("\n"))},
        {"without netlink", unitWith(QStringLiteral("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n")), true,
         unitWith(full + QStringLiteral("\n"))},
        {"already full", unitWith(full + QStringLiteral("\n")), true, unitWith(full + QStringLiteral("\n"))},
        {"AF_UNIX and AF_INET only", unitWith(QStringLiteral("RestrictAddressFamilies=AF_UNIX AF_INET\n")), false, {}},
        {"two lines", unitWith(QStringLiteral("RestrictAddressFamilies=AF_UNIX\nRestrictAddressFamilies=AF_UNIX\n")), false, {}},
        {"an indented second line", unitWith(full + QStringLiteral("\n  RestrictAddressFamilies=AF_UNIX\n")), false, {}},
        {"a comment quoting the line stays as it is",
         QStringLiteral("# RestrictAddressFamilies=AF_UNIX\n[Service]\nRestrictAddressFamilies=AF_UNIX\n"), true,
         QStringLiteral("# RestrictAddressFamilies=AF_UNIX\n[Service]\n") + full + QStringLiteral("\n")},
        {"CRLF line breaks are kept", QStringLiteral("[Service]\r\nType=simple\r\n"), true,
         QStringLiteral("[Service]\r\n") + full + QStringLiteral("\r\nType=simple\r\n")},
        {"no [Service] line", QStringLiteral("[Unit]\nDescription=Broker\n"), true, std::nullopt},
        {"[Service] without a line break", QStringLiteral("[Unit]\n[Service]"), true, std::nullopt},
    };
    for (const Case &c : cases) {
        const BrokerUnit unit(c.unit);
        EXPECT_EQ(unit.addressFamiliesSupported(), c.supported) << c.name;
        if (c.supported) {
            EXPECT_EQ(unit.normalised(), c.normalised) << c.name;
        }
    }
}

} // namespace
} // namespace brevanta
