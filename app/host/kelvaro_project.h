#pragma once

#include "app/common/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace brevanta {

// One project: a conversation in a folder. A managed project has no `directory`; its folder is
// <profile>/projects/<id>.
struct KelvaroProject
{
    // How many of the newest messages the saved form keeps.
    static constexpr std::size_t savedMessageLimit = 100;

    QString id;
    QString name;
    std::optional<QString> directory;
    std::optional<QString> threadId;
    std::optional<QString> title;
    std::optional<QString> model;
    std::optional<QString> effort;
    std::optional<std::int64_t> previewPort;
    std::optional<QString> exampleName;
    // The conversation's message records, oldest first.
    JsonArray messages;

    // A chat of VS Code's agent panel that this controller took over.
    bool isVscodeChat() const { return id.startsWith(QLatin1String("vscode-")); }

    // The saved form, with absent values as null and only the newest messages.
    Json toJson() const;

    // Whether `id` may name a project: lower-case letters, digits and hyphens.
    static bool validId(const QString &id);
};

} // namespace brevanta
