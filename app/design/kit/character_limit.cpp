#include "app/design/kit/character_limit.h"

#include "app/common/characters.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace brevanta {

namespace {

// The limit is held before the field announces its text, so every listener sees the cut text. A
// surplus is taken from the end of what was just put in, before the cursor: the field's tail stays,
// and an edit of which nothing fits is refused as a whole, which keeps the undo history.
class CharacterLimit : public QValidator
{
public:
    CharacterLimit(QLineEdit &edit, int limit, LimitCounts counts)
        : QValidator(&edit)
        , m_edit(edit)
        , m_limit(limit)
        , m_counts(counts)
        , m_shown(edit.text())
    {
        connect(&edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_shown = text; });
    }

    State validate(QString &input, int &position) const override
    {
        qsizetype surplus = length(input) - m_limit;
        if (surplus <= 0)
            return Acceptable;
        qsizetype start = position;
        while (surplus > 0 && start > 0) {
            const bool pair = start > 1 && input.at(start - 1).isLowSurrogate() && input.at(start - 2).isHighSurrogate();
            start -= pair ? 2 : 1;
            surplus -= pair && m_counts == LimitCounts::Utf16Units ? 2 : 1;
        }
        QString cut = input.left(start) + input.mid(position);
        if (surplus > 0)
            cut = fitted(cut);
        // A set text clears the undo history, and a refusal would leave it uncut: with no history
        // to keep, the cut text is given instead.
        if (cut == m_shown && m_edit.isUndoAvailable())
            return Invalid;
        input = cut;
        position = int(std::min(start, cut.size()));
        return Acceptable;
    }

    // The first characters or units of `text` that fit, never half a pair.
    QString fitted(const QString &text) const
    {
        return m_counts == LimitCounts::Utf16Units ? leftUnits(text, m_limit) : leftCharacters(text, m_limit);
    }

private:
    qsizetype length(QStringView text) const
    {
        return m_counts == LimitCounts::Utf16Units ? unitCount(text) : characterCount(text);
    }

    const QLineEdit &m_edit;
    const int m_limit;
    const LimitCounts m_counts;
    QString m_shown;
};

} // namespace

void limitCharacters(QLineEdit &edit, int limit, LimitCounts counts)
{
    auto *held = new CharacterLimit(edit, limit, counts);
    edit.setValidator(held);
    // A text given before the limit, as the field's start, is cut like a set one.
    if (const QString fitting = held->fitted(edit.text()); fitting != edit.text())
        edit.setText(fitting);
}

} // namespace brevanta
