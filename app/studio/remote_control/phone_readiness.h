#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>

namespace brevanta {

// The remote control's verdict on the chosen computer: one fixed record per code.
struct PhoneReadiness
{
    QString code;
    QString title;
    QString detail;
    bool canSend = false;
};

// What the screen knows when it asks for the verdict.
struct PhoneReadinessInput
{
    bool attaching = false;
    // A folder is chosen and the computer has that folder selected.
    bool hasChat = false;
    // A folder or model command is awaited.
    bool selecting = false;
    bool sending = false;
    // The last refresh failed.
    bool reconnecting = false;
    bool trusted = false;
};

// The first verdict whose condition holds, from "not trusted" down to "ready".
PhoneReadiness phoneReadiness(const PhoneReadinessInput &input, const Json &view);

// The one job the stop button may stop: the only queued, accepted or running job with an id of the
// computer `hostId` and folder `projectId`; none when there is no such job or more than one.
std::optional<Json> stoppablePhoneJob(const JsonArray &jobs, const std::optional<QString> &hostId,
                                      const std::optional<QString> &projectId);

} // namespace brevanta
