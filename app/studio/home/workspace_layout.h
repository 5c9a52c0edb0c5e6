#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QStringList>

#include <map>

namespace brevanta {

// The "show all work" state of one conversation: whether its progress notes and intermediate
// answers are folded away, and how often that was toggled (fresh storage keys for progress cards).
struct WorkState
{
    bool collapsed = false;
    int generation = 0;

    bool operator==(const WorkState &) const = default;
};

// Which conversation a work state belongs to, e.g. {"desktop", project id} on the studio home or
// {"phone", computer id, folder} on the remote control.
using ConversationKey = QStringList;

// The widths, visibility and focus mode of the three-pane work surface of one screen, and the
// per-conversation work states. Nothing is persisted: each screen starts with a fresh layout.
class WorkspaceLayout : public QObject
{
    Q_OBJECT

public:
    static constexpr double minimumWidth = 200;
    static constexpr double maximumWidth = 380;
    static constexpr double initialNavigationWidth = 240;
    static constexpr double initialSecondaryWidth = 260;

    double navigationWidth() const { return m_navigationWidth; }
    double secondaryWidth() const { return m_secondaryWidth; }
    bool navigationHidden() const { return m_navigationHidden; }
    bool secondaryHidden() const { return m_secondaryHidden; }
    bool focusMode() const { return m_focusMode; }

    WorkState workFor(const ConversationKey &key) const;
    void toggleWork(const ConversationKey &key);
    void toggleFocus();
    // Out of focus mode with the pane shown, or the pane's fold flipped.
    void toggleNavigation();
    void toggleSecondary();
    // Store the width clamped to 200..380.
    void resizeNavigation(double width);
    void resizeSecondary(double width);

signals:
    void changed();

private:
    double m_navigationWidth = initialNavigationWidth;
    double m_secondaryWidth = initialSecondaryWidth;
    bool m_navigationHidden = false;
    bool m_secondaryHidden = true;
    bool m_focusMode = false;
    std::map<ConversationKey, WorkState> m_work;
};

// Whether a message is public work that "show all work" folds: an assistant's progress note or
// intermediate answer.
bool isPublicWorkMessage(const Json &message);

} // namespace brevanta
