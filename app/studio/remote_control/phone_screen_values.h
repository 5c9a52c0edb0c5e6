#pragma once

#include "app/common/json.h"
#include "app/studio/remote_control/phone_readiness.h"

#include <QSize>

#include <optional>
#include <vector>

namespace brevanta {

class PhoneControlsModel;

// What the remote-control screen derives from its model at each drawing: the offered computers
// and folders, the choices among them, readiness, whether a task may be sent (or the computer
// woken first), the messages to show and the page's form.
struct PhoneScreenValues
{
    static constexpr int compactBelow = 450;
    static constexpr int wideFrom = 900;

    JsonArray computers;
    JsonArray folders;
    std::optional<Json> chosenFolder;
    std::optional<Json> chosenComputer;
    bool selectionMatches = false;
    std::optional<Json> stoppableJob;
    PhoneReadiness readiness;
    bool wakeFirst = false;
    bool canSend = false;
    bool scopeMatches = false;
    // Oldest first; they point into the model and live until its next change.
    std::vector<const Json *> messages;
    bool olderFragment = false;
    bool paging = false;
    bool compact = false;
    bool wide = false;
};

// The values for `model` on a device whose trust is `trusted`, drawn on a page of `page` pixels.
PhoneScreenValues phoneScreenValues(const PhoneControlsModel &model, bool trusted, QSize page);

// The first entry of `entries` whose "id" is `id`.
std::optional<Json> phoneEntryWithId(const JsonArray &entries, const std::optional<QString> &id);

// The entry's "name", else `fallback`.
QString phoneEntryName(const std::optional<Json> &entry, const QString &fallback);

} // namespace brevanta
