#pragma once

#include "app/host/kelvaro_project.h"

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace brevanta {

// What environment.json holds: the project folders, the projects and the choices made last.
struct EnvironmentFile
{
    QStringList projectRoots;
    std::vector<KelvaroProject> projects;
    std::optional<QString> selectedId;
    std::optional<QString> model;

    // The saved form, schema 2.
    std::string text() const;
};

// Reads the text of environment.json into `read`; fails with a ValidationFailure when it is
// damaged. The roots and projects read before the damage stay; the selection and the model are
// taken only from a whole file.
void readEnvironment(const QByteArray &text, EnvironmentFile &read);

} // namespace brevanta
