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
    CharacterLimit(QLineEdit &edit, int limit)
        : QValidator(&edit)
        , m_limit(limit)
        , m_shown(edit.text())
    {
        connect(&edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_shown = text; });
    }

    State validate(QString &input, int &position) const override
    {
        qsizetype surplus = characterCount(input) - m_limit;
        if (surplus <= 0)
            return Acceptable;
        qsizetype start = position;
        while (surplus > 0 && start > 0) {
            --start;
            if (start > 0 && input.at(start).isLowSurrogate() && input.at(start - 1).isHighSurrogate())
                --start;
            --surplus;
        }
        QString cut = input.left(start) + input.mid(position);
        if (surplus > 0)
            cut = leftCharacters(cut, m_limit);
        if (cut == m_shown)
            return Invalid;
        input = cut;
        position = int(std::min(start, cut.size()));
        return Acceptable;
    }

private:
    const int m_limit;
    QString m_shown;
};

} // namespace

void limitCharacters(QLineEdit &edit, int limit)
{
    edit.setValidator(new CharacterLimit(edit, limit));
}

} // namespace brevanta
