#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// What the user decided at first run: this computer runs the assistant (the studio), or it is
// only a remote control of the account network.
struct DesktopStartupChoice
{
    // Mode "control" when true, "assistant" when false.
    bool control = false;
    // Nothing is left to activate; a remote control is always complete.
    bool activationComplete = false;
    // Full access for tasks was allowed; always false for a remote control.
    bool fullAccess = false;

    // The choice the first-run screen makes: a remote control needs no activation and never
    // gets full access.
    static DesktopStartupChoice fromFirstRun(bool control, bool fullAccess);

    bool operator==(const DesktopStartupChoice &) const = default;
};

// The first-run choice in <data>/desktop-startup.json, and the first input permissions of the
// studio profile.
class DesktopStartupStore
{
public:
    explicit DesktopStartupStore(QString dataDirectory);

    // The saved choice, or none when a first run is needed. Without the file, a profile used
    // before the store existed counts as a complete choice of its mode. A damaged or linked file
    // fails; nothing is repaired.
    std::optional<DesktopStartupChoice> read() const;
    // Saves the choice through a private ".new" sibling. A save interrupted earlier blocks the
    // next one until discardUnfinishedSave() runs.
    void save(const DesktopStartupChoice &choice) const;
    // Removes the ".new" sibling an interrupted save left behind. Only the holder of the setup
    // lock may call it, so that no other window's save is in progress.
    void discardUnfinishedSave() const;
    // Writes <profile>/desktop-input.json with the choice's full access unless something is
    // already there.
    void initializePermissions(const QString &profileDirectory, const DesktopStartupChoice &choice) const;

    QString file() const;

private:
    QString m_dataDirectory;
};

} // namespace brevanta
