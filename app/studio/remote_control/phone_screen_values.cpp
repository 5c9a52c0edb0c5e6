/*
 * Derives what the screen draws from the model in a single pass: lists, chosen entries, verdict,
 * messages and layout flags. The model is only read. The message entries are pointers into the
 * scrollback or the model's view, so the result should be used before either changes and not be
 * stored.
 */
#include "app/studio/remote_control/phone_screen_values.h"

#include "app/common/json_members.h"
#include "app/control/conversation_scrollback.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "app/studio/remote_control/phone_wake.h"

namespace brevanta {

std::optional<Json> phoneEntryWithId(const JsonArray &entries, const std::optional<QString> &id)
{
    // An unset id must not match an entry that has no id; among duplicates the first entry wins.
    if (!id)
        return std::nullopt;
    for (const Json &entry : entries) {
        if (jsonMemberTextForm(entry, "id") == id)
            return entry;
    }
    return std::nullopt;
}

QString phoneEntryName(const std::optional<Json> &entry, const QString &fallback)
{
    const QString name = entry ? jsonMemberText(*entry, "name") : QString();
    return name.isEmpty() ? fallback : name;
}

PhoneScreenValues phoneScreenValues(const PhoneControlsModel &model, bool trusted, QSize page)
{
    PhoneScreenValues values;
    const Json &view = model.view();
    values.computers = model.computers();
    values.folders = jsonMemberAs<JsonArray>(view, "projects").value_or(JsonArray());
    values.chosenFolder = phoneEntryWithId(values.folders, model.project());
    values.chosenComputer = phoneEntryWithId(values.computers, model.host());
    // Also true when neither side has a folder, which is why hasChat and wakeFirst test
    // model.project() as well.
    values.selectionMatches = jsonMemberAs<QString>(view, "selected_id") == model.project();
    values.stoppableJob = stoppablePhoneJob(model.jobs(), model.host(), model.project());
    const bool reachable = !model.connectionError();
    values.readiness = phoneReadiness({.attaching = model.attaching(),
                                       .hasChat = model.project() && values.selectionMatches,
                                       .selecting = model.switching(),
                                       .sending = model.sending(),
                                       .reconnecting = !reachable,
                                       .trusted = trusted},
                                      view);
    // wakeFirst needs its own check of these flags, since the "offline" verdict is returned before
    // sending and attaching are looked at.
    const bool idle = !model.sending() && !model.switching() && !model.attaching();
    // Lets a task be sent to a sleeping computer. With "online" false, project and selected_id
    // both "a", canWake true, no flag set and no connection error, the verdict is "offline" with
    // canSend false, yet values.canSend becomes true.
    values.wakeFirst = model.wake().canWake(model.host()) && !jsonMemberTrue(view, "online") && model.project() &&
                       values.selectionMatches && idle && reachable;
    values.canSend = values.wakeFirst || values.readiness.canSend;

    const ConversationScrollback &scrollback = model.scrollback();
    // The scrollback must have a scope at all, otherwise two unset scopes would count as a match.
    values.scopeMatches = scrollback.scope() && scrollback.scope() == model.historyScope();
    // While the computer has another folder selected, the list stays empty rather than showing
    // that folder's conversation. Otherwise the scrollback is preferred, and the view's own
    // messages serve until its scope matches.
    if (values.selectionMatches) {
        if (values.scopeMatches) {
            for (const auto &message : scrollback.messages())
                values.messages.push_back(message.get());
        } else if (const Json *messages = jsonMember(view, "messages"); messages && messages->is_array()) {
            for (const Json &message : *messages)
                values.messages.push_back(&message);
        }
    }
    values.olderFragment = values.scopeMatches && scrollback.hasNewer() && !scrollback.following();
    values.paging = values.scopeMatches && scrollback.paging();
    // The limits differ at the edge: a height of exactly compactBelow is not compact, a width of
    // exactly wideFrom is wide.
    values.compact = page.height() < PhoneScreenValues::compactBelow;
    values.wide = page.width() >= PhoneScreenValues::wideFrom;
    return values;
}

} // namespace brevanta
