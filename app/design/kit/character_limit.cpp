#include "app/design/kit/character_limit.h"

#include "app/common/characters.h"

#include <QLineEdit>

#include <algorithm>

namespace brevanta {

void limitCharacters(QLineEdit &edit, int limit)
{
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit, limit](const QString &text) {
        if (characterCount(text) <= limit)
            return;
        const int cursor = edit.cursorPosition();
        edit.setText(leftCharacters(text, limit));
        edit.setCursorPosition(std::min(cursor, int(edit.text().size())));
    });
}

} // namespace brevanta
