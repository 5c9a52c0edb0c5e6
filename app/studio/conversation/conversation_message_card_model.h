#pragma once

#include "app/common/json.h"
#include "app/design/kit/skin_glyph.h"
#include "app/studio/home/workspace_layout.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <optional>
#include <string>

namespace brevanta {

struct AppearanceTheme;
class PageStorage;

// What a message card shows: the user's message, or an assistant's progress note, intermediate
// answer, final answer or ordinary reply.
enum class MessageCardKind { User, Progress, Partial, Final, Assistant };

struct MessageCardColours
{
    QRgb fill;
    QRgb border;
};

// The colours of a kind of card in a theme: the applied palette's, else the default look's.
MessageCardColours messageCardColours(MessageCardKind kind, const AppearanceTheme *theme);

// The page-storage key of a message's card: the conversation (which names the screen kind), the
// message's identity ("archive_item_id" or "item_id", else its position in the list) and, for a
// progress note, the work state's generation, so that each "show all work" opens them all again.
QString messageCardStorageKey(const ConversationKey &conversation, const Json &message, int position,
                              const WorkState &work);

// The logic of one message card: its kind, its texts and sizes, and the fold of a progress note,
// remembered in the screen's page storage under the card's storage key.
class ConversationMessageCardModel : public QObject
{
    Q_OBJECT

public:
    struct Input
    {
        QString text;
        bool fromUser = false;
        std::optional<std::string> phase;
        bool streaming = false;
        // The conversation's work is collapsed: progress and partial cards show nothing.
        bool workCollapsed = false;
        std::optional<QString> storageKey;
    };

    explicit ConversationMessageCardModel(Input input, PageStorage *storage = nullptr);

    const Input &input() const { return m_input; }
    MessageCardKind kind() const { return m_kind; }

    // The card shows nothing at all.
    bool hidden() const;
    QString label() const;
    Glyph glyph() const;
    // The default-look colour of the heading, and the style's name for it.
    QRgb labelLookColour() const;
    QString labelSkin() const;
    int iconSize() const;
    int labelPixelSize() const;
    // The "Печатает…" line under the heading.
    bool showsTyping() const;
    bool hasFoldButton() const { return m_kind == MessageCardKind::Progress; }
    bool progressFolded() const { return m_progressFolded; }
    QString foldButtonText() const;
    Glyph foldButtonGlyph() const;
    // A thin line after the heading instead of a gap.
    bool showsDivider() const { return m_kind == MessageCardKind::Final; }
    bool showsText() const;
    int textPixelSize() const;
    int borderWidth() const;
    // Share of the available width, in percent; user cards sit on the right.
    int widthPercent() const;
    bool alignedRight() const { return m_kind == MessageCardKind::User; }
    // The name other code and tests find the card's outer box by.
    QString key() const;

    // Flips the fold of the progress text and remembers it under the storage key.
    void toggleProgress();
    // The message grew or changed while its card stays: the card redraws its content in place.
    void setInput(Input input);

    static constexpr int cornerRadius = 14;
    static constexpr int innerSpacing = 16;
    static constexpr int headingGap = 10;
    static constexpr int lineHeightPercent = 160;
    static constexpr int typingPixelSize = 12;

signals:
    void changed();

private:
    Input m_input;
    MessageCardKind m_kind;
    PageStorage *m_storage;
    bool m_progressFolded = false;
};

// What the card of `message`, a map {"role", "text"[, "phase", "streaming"]} at `position` in
// `conversation`, shows while the conversation's work is in state `work`; a member of another
// type counts as missing.
ConversationMessageCardModel::Input messageCardInput(const ConversationKey &conversation, const Json &message,
                                                     int position, const WorkState &work);

} // namespace brevanta
