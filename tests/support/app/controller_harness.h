#pragma once

#include "app/host/kelvaro_controller.h"

namespace brevanta::test {

// A controller whose state and workings a test may set and read directly, to arrange a case that
// the agent would take long to reach or to look at a step no screen shows.
class ControllerHarness : public KelvaroController
{
public:
    using KelvaroController::KelvaroController;

    using KelvaroControllerState::acceptingWork;
    using KelvaroControllerState::accountActionRunning;
    using KelvaroControllerState::accountInfo;
    using KelvaroControllerState::authenticated;
    using KelvaroControllerState::browserLoginUrl;
    using KelvaroControllerState::busy;
    using KelvaroControllerState::confirmationRequired;
    using KelvaroControllerState::connected;
    using KelvaroControllerState::connecting;
    using KelvaroControllerState::connectionWanted;
    using KelvaroControllerState::detail;
    using KelvaroControllerState::directory;
    using KelvaroControllerState::directoryProjects;
    using KelvaroControllerState::excludedFolders;
    using KelvaroControllerState::files;
    using KelvaroControllerState::loadedThreadId;
    using KelvaroControllerState::loginId;
    using KelvaroControllerState::model;
    using KelvaroControllerState::models;
    using KelvaroControllerState::pendingRequests;
    using KelvaroControllerState::phase;
    using KelvaroControllerState::powerTestId;
    using KelvaroControllerState::powerTransitionActive;
    using KelvaroControllerState::previewListening;
    using KelvaroControllerState::projectRoots;
    using KelvaroControllerState::projects;
    using KelvaroControllerState::quota;
    using KelvaroControllerState::replyCount;
    using KelvaroControllerState::replyProjectId;
    using KelvaroControllerState::replyText;
    using KelvaroControllerState::replyTurnId;
    using KelvaroControllerState::selectedId;
    using KelvaroControllerState::switchingProject;
    using KelvaroControllerState::turnId;
    using KelvaroControllerState::uncertain;
    using KelvaroControllerState::userCode;
    using KelvaroControllerState::userCodeExpiresAt;
    using KelvaroControllerState::vscodeChats;
    using KelvaroControllerState::vscodeCheckedAt;
    using KelvaroControllerState::vscodeError;
    using KelvaroControllerState::vscodeRefreshing;
    using KelvaroControllerState::workItems;

    using KelvaroController::agent;
    using KelvaroController::codexBinary;
    using KelvaroController::connectionGeneration;
    using KelvaroController::disposed;
    using KelvaroController::previewServer;
    using KelvaroController::quotaTimer;
    using KelvaroController::reconnectTimer;
    using KelvaroController::refreshingQuota;
    using KelvaroController::replySeenTurnId;
    using KelvaroController::requestedBinary;
    using KelvaroController::retryAttempt;
    using KelvaroController::turnMessageStart;
    using KelvaroController::vscodeTimer;
};

} // namespace brevanta::test
