#include "app/host/environment_file.h"

#include "app/common/failures.h"

namespace brevanta {

namespace {

const QString damagedText = QStringLiteral("Файл среды повреждён");

[[noreturn]] void damaged()
{
    throw ValidationFailure(damagedText);
}

// A text member, absent when missing or null; any other type is damage.
std::optional<QString> optionalText(const Json &object, std::string_view key)
{
    const auto field = jsonField<QString>(object, key);
    if (field.presence == JsonPresence::WrongType)
        damaged();
    return field.present() ? std::optional<QString>(field.value) : std::nullopt;
}

KelvaroProject decodeProject(const Json &entry)
{
    const auto id = jsonField<QString>(entry, "id");
    const auto name = jsonField<QString>(entry, "name");
    if (!id.present() || !KelvaroProject::validId(id.value) || !name.present())
        damaged();
    KelvaroProject project{id.value, name.value};
    project.threadId = optionalText(entry, "threadId");
    project.title = optionalText(entry, "title");
    project.model = optionalText(entry, "model");
    project.effort = optionalText(entry, "effort");
    project.directory = optionalText(entry, "directory");
    // An empty folder would be whatever folder the program was started in.
    if (project.directory && project.directory->isEmpty())
        damaged();
    project.exampleName = optionalText(entry, "exampleName");
    if (const auto port = jsonField<std::int64_t>(entry, "previewPort"); port.present())
        project.previewPort = port.value;
    const auto messages = jsonField<JsonArray>(entry, "messages");
    if (messages.presence == JsonPresence::WrongType)
        damaged();
    for (const Json &message : messages.value) {
        if (!message.is_object())
            damaged();
    }
    project.messages = messages.value;
    return project;
}

} // namespace

std::string EnvironmentFile::text() const
{
    JsonArray savedProjects;
    for (const KelvaroProject &entry : projects)
        savedProjects.push_back(entry.toJson());
    const Json environment{
        {"schema", 2},
        {"projectRoots", projectRoots},
        {"selectedId", selectedId ? Json(*selectedId) : Json()},
        {"model", model ? Json(*model) : Json()},
        {"projects", std::move(savedProjects)},
    };
    return plainJson(environment);
}

void readEnvironment(const QByteArray &text, EnvironmentFile &read)
{
    const Json environment = parseJson(text, std::size_t(text.size()));
    const auto schema = jsonField<std::int64_t>(environment, "schema");
    if (!schema.present() || (schema.value != 1 && schema.value != 2))
        damaged();
    const auto roots = jsonField<JsonArray>(environment, "projectRoots");
    if (roots.presence == JsonPresence::WrongType || roots.presence == JsonPresence::Null)
        damaged();
    for (const Json &root : roots.value) {
        if (!root.is_string())
            damaged();
        read.projectRoots.append(QString::fromStdString(root.get<std::string>()));
    }
    const auto entries = jsonField<JsonArray>(environment, "projects");
    if (!entries.present())
        damaged();
    for (const Json &entry : entries.value)
        read.projects.push_back(decodeProject(entry));
    const std::optional<QString> selected = optionalText(environment, "selectedId");
    const std::optional<QString> savedModel = optionalText(environment, "model");
    read.selectedId = selected;
    read.model = savedModel;
}

} // namespace brevanta
