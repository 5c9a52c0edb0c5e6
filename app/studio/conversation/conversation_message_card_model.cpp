/*
 * Decides what a message card shows, without touching widgets. messageCardInput() turns a
 * message's JSON and the work state into an Input, from which the constructor or setInput()
 * derives the kind; the getters then answer from the kind, the input and the fold. The fold is the
 * one state that is not part of the input: it is read from page storage under the card's key and
 * written back by toggleProgress(). Both setInput() and toggleProgress() finish by emitting
 * changed(), after their state is complete.
 */
#include "app/studio/conversation/conversation_message_card_model.h"

#include "app/control/visible_messages.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/page_storage.h"

namespace brevanta {

namespace {

MessageCardKind kindOf(const ConversationMessageCardModel::Input &input)
{
    // Checked first, so a phase on a user's message has no effect.
    if (input.fromUser)
        return MessageCardKind::User;
    // An empty optional equals none of the strings below, so a message without a visible phase
    // ends as Assistant, as does one with a phase not listed here.
    const std::optional<std::string> phase = input.phase ? visibleAssistantPhase(Json(*input.phase)) : std::nullopt;
    if (phase == "commentary")
        return MessageCardKind::Progress;
    if (phase == "partial_answer")
        return MessageCardKind::Partial;
    if (phase == "final_answer")
        return MessageCardKind::Final;
    return MessageCardKind::Assistant;
}

QRgb halfway(QRgb from, QRgb to)
{
    // Adding 1 rounds halves up: 10 and 13 give 24 / 2 = 12. Two channels of 255 give 511 / 2 =
    // 255, so the result stays in range.
    const auto mid = [](int a, int b) { return (a + b + 1) / 2; };
    return qRgba(mid(qRed(from), qRed(to)), mid(qGreen(from), qGreen(to)), mid(qBlue(from), qBlue(to)),
                 mid(qAlpha(from), qAlpha(to)));
}

// The ink at the faint opacity of outlines.
QRgb faintInk(const AppearanceTheme *theme)
{
    const QRgb ink = skinColor(theme, DefaultLook::ink);
    // Replaces the ink's own alpha: 0x24 is 36 of 255, about 14 percent opacity.
    return qRgba(qRed(ink), qGreen(ink), qBlue(ink), 0x24);
}

} // namespace

MessageCardColours messageCardColours(MessageCardKind kind, const AppearanceTheme *theme)
{
    const QRgb progressFill = skinColor(theme, DefaultLook::background);
    const QRgb ordinaryFill = skinColor(theme, DefaultLook::white);
    // There is no default label, so a compiler can warn when a new kind is not handled; Assistant
    // leaves the switch for the return below.
    switch (kind) {
    case MessageCardKind::User:
        return {skinColor(theme, DefaultLook::mintGreen), faintInk(theme)};
    case MessageCardKind::Progress:
        return {progressFill, faintInk(theme)};
    case MessageCardKind::Partial:
        return {halfway(progressFill, ordinaryFill), faintInk(theme)};
    case MessageCardKind::Final:
        return {ordinaryFill, skinColor(theme, DefaultLook::accent)};
    case MessageCardKind::Assistant:
        break;
    }
    return {ordinaryFill, faintInk(theme)};
}

QString messageCardStorageKey(const ConversationKey &conversation, const Json &message, int position,
                              const WorkState &work)
{
    // With conversation parts "a" and "b", item id "m7" and generation 3, a progress note's key is
    // made of a, b, m7 and 3; any other message stops after m7.
    QStringList parts = conversation;
    std::optional<QString> identity;
    // The order sets the precedence: "archive_item_id" wins over "item_id", and an empty id counts
    // as missing.
    for (const char *key : {"archive_item_id", "item_id"}) {
        const auto value = jsonField<QString>(message, key);
        if (!identity && value.present() && !value.value.isEmpty())
            identity = value.value;
    }
    // A message without an id is known only by its place, so its key changes if messages are
    // inserted or removed before it.
    parts << identity.value_or(QString::number(position));
    const auto phase = jsonField<std::string>(message, "phase");
    // Has to agree with the test for Progress in kindOf(), since that is the kind whose fold is
    // remembered under this key.
    const bool progress = jsonField<std::string>(message, "role").value != "user" && phase.present()
        && visibleAssistantPhase(Json(phase.value)) == "commentary";
    // A new generation yields a key with no fold stored yet, so the note starts unfolded.
    if (progress)
        parts << QString::number(work.generation);
    // The parts as one JSON array, so that no part can pass for two.
    JsonArray array;
    for (const QString &part : parts)
        array.push_back(part);
    return QString::fromStdString(plainJson(array));
}

ConversationMessageCardModel::Input messageCardInput(const ConversationKey &conversation, const Json &message,
                                                     int position, const WorkState &work)
{
    ConversationMessageCardModel::Input input;
    input.text = jsonField<QString>(message, "text").value;
    input.fromUser = jsonField<std::string>(message, "role").value == "user";
    const auto phase = jsonField<std::string>(message, "phase");
    // A missing phase stays nullopt instead of becoming an empty string, so kindOf() skips the
    // phase lookup.
    if (phase.present())
        input.phase = phase.value;
    input.streaming = jsonField<bool>(message, "streaming").value;
    input.workCollapsed = work.collapsed;
    input.storageKey = messageCardStorageKey(conversation, message, position, work);
    return input;
}

// The kind is read from m_input because the parameter has already been moved from; this relies on
// m_input being declared before m_kind.
ConversationMessageCardModel::ConversationMessageCardModel(Input input, PageStorage *storage)
    : m_input(std::move(input))
    , m_kind(kindOf(m_input))
    , m_storage(storage)
{
    // Without storage or a key the note starts unfolded, and its fold lasts only as long as the
    // model.
    if (m_storage && m_input.storageKey) {
        // Only a stored true folds; QVariant's == would take the text "true" for it too.
        const QVariant stored = m_storage->read(*m_input.storageKey);
        m_progressFolded = stored.typeId() == QMetaType::Bool && stored.toBool();
    }
}

void ConversationMessageCardModel::setInput(Input input)
{
    // Compared before the move below overwrites the old key.
    const bool sameKey = input.storageKey == m_input.storageKey;
    m_input = std::move(input);
    m_kind = kindOf(m_input);
    // Under the same key the current fold is kept, so a growing message does not read storage
    // again. Under a new key the stored value decides, and a missing one unfolds the note.
    if (!sameKey && m_storage && m_input.storageKey) {
        const QVariant stored = m_storage->read(*m_input.storageKey);
        m_progressFolded = stored.typeId() == QMetaType::Bool && stored.toBool();
    }
    // Emitted even if the new input equals the old one; the message list compares inputs first to
    // spare the card that work.
    emit changed();
}

bool ConversationMessageCardModel::hidden() const
{
    // Collapsed work leaves the user's messages, final answers and ordinary replies on show.
    return m_input.workCollapsed && (m_kind == MessageCardKind::Progress || m_kind == MessageCardKind::Partial);
}

QString ConversationMessageCardModel::label() const
{
    switch (m_kind) {
    case MessageCardKind::User:
        return QStringLiteral("ВЫ");
    case MessageCardKind::Progress:
        return QStringLiteral("Ход работы");
    case MessageCardKind::Partial:
        return QStringLiteral("Промежуточный ответ");
    case MessageCardKind::Final:
        return QStringLiteral("Итоговый ответ");
    case MessageCardKind::Assistant:
        break;
    }
    return QStringLiteral("Помощник");
}

Glyph ConversationMessageCardModel::glyph() const
{
    switch (m_kind) {
    case MessageCardKind::User:
        return Glyph::Person;
    case MessageCardKind::Progress:
        return Glyph::MoreHorizontal;
    case MessageCardKind::Final:
        return Glyph::Flag;
    case MessageCardKind::Partial:
    case MessageCardKind::Assistant:
        break;
    }
    return Glyph::ChatBubble;
}

QRgb ConversationMessageCardModel::labelLookColour() const
{
    switch (m_kind) {
    case MessageCardKind::Progress:
        return DefaultLook::mutedText;
    case MessageCardKind::Final:
        return DefaultLook::accent;
    default:
        return DefaultLook::ink;
    }
}

// Splits the kinds just as labelLookColour() does. The card colours its icon by that one and its
// title by this one, so a change to either needs the same change in the other.
QString ConversationMessageCardModel::labelSkin() const
{
    switch (m_kind) {
    case MessageCardKind::Progress:
        return QStringLiteral("muted");
    case MessageCardKind::Final:
        return QStringLiteral("accent");
    default:
        return QStringLiteral("ink");
    }
}

int ConversationMessageCardModel::iconSize() const
{
    return m_kind == MessageCardKind::Final ? 21 : 18;
}

int ConversationMessageCardModel::labelPixelSize() const
{
    return m_kind == MessageCardKind::Final ? 15 : 13;
}

bool ConversationMessageCardModel::showsTyping() const
{
    // A user's message never shows the typing line, even if its input is marked as streaming.
    return m_input.streaming && m_kind != MessageCardKind::User;
}

QString ConversationMessageCardModel::foldButtonText() const
{
    // The text names what a click will do, not the present state: a folded note offers to unfold.
    return m_progressFolded ? QStringLiteral("Развернуть") : QStringLiteral("Свернуть");
}

Glyph ConversationMessageCardModel::foldButtonGlyph() const
{
    return m_progressFolded ? Glyph::ExpandMore : Glyph::ExpandLess;
}

bool ConversationMessageCardModel::showsText() const
{
    // The fold counts only for Progress, so a fold left set cannot hide the text of another kind.
    return !m_input.text.isEmpty() && !(m_kind == MessageCardKind::Progress && m_progressFolded);
}

int ConversationMessageCardModel::textPixelSize() const
{
    return m_kind == MessageCardKind::Progress ? 14 : 16;
}

int ConversationMessageCardModel::borderWidth() const
{
    return m_kind == MessageCardKind::Final ? 2 : 1;
}

int ConversationMessageCardModel::widthPercent() const
{
    return m_kind == MessageCardKind::User ? 86 : 100;
}

QString ConversationMessageCardModel::key() const
{
    switch (m_kind) {
    case MessageCardKind::User:
        return QStringLiteral("message-user-card");
    case MessageCardKind::Progress:
        return QStringLiteral("message-progress-card");
    case MessageCardKind::Partial:
        return QStringLiteral("message-partial-card");
    case MessageCardKind::Final:
        return QStringLiteral("message-final-card");
    case MessageCardKind::Assistant:
        break;
    }
    return QStringLiteral("message-assistant-card");
}

void ConversationMessageCardModel::toggleProgress()
{
    m_progressFolded = !m_progressFolded;
    // Saved before the signal, as a bool, the only type that the constructor and setInput() accept
    // as a fold.
    if (m_storage && m_input.storageKey)
        m_storage->write(*m_input.storageKey, m_progressFolded);
    emit changed();
}

} // namespace brevanta
