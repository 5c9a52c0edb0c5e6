#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// The text of the broker's systemd user unit as the upgrade reads and rewrites it.
class BrokerUnit
{
public:
    // The one address-family line the upgraded broker runs with.
    static constexpr const char *fullAddressFamilies = "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK";

    explicit BrokerUnit(QString text) : m_text(std::move(text)) {}

    const QString &text() const { return m_text; }

    // The installed executable that the unit's one start line names, when the unit has exactly
    // one start line and it reads ExecStart="<home>/.local/lib/kelvaro-security/v1|v2/keystead"
    // --directory "<brokerDirectory>", to the byte.
    std::optional<QString> installedExecutable(const QString &home, const QString &brokerDirectory) const;

    // Whether the unit has no address-family line, or exactly one of the three the broker has
    // been installed with.
    bool addressFamiliesSupported() const;

    // The text with the full address-family line in place of the unit's own, or added right
    // after the "[Service]" line when it has none; nothing when there is no "[Service]" line
    // to hold it. Only for a unit whose address families are supported.
    std::optional<QString> normalised() const;

private:
    QString m_text;
};

} // namespace brevanta
