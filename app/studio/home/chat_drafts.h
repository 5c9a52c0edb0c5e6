#pragma once

#include <QString>

#include <map>
#include <optional>

namespace brevanta {

// The composer texts the user left behind in each chat of the studio home, by the id that was
// selected when they switched away (none when nothing was selected). Kept for the home's life
// only.
class ChatDrafts
{
public:
    // Keeps `text` as the draft of `id`, replacing an older one.
    void leave(const std::optional<QString> &id, const QString &text) { m_texts[id] = text; }
    // The draft of `id`, or the empty text.
    QString textOf(const std::optional<QString> &id) const
    {
        const auto found = m_texts.find(id);
        return found == m_texts.end() ? QString() : found->second;
    }
    std::size_t size() const { return m_texts.size(); }

private:
    std::map<std::optional<QString>, QString> m_texts;
};

} // namespace brevanta
