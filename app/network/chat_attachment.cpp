/*
 * Judges a file by the ending of its name alone, ignoring case: `A.JPEG` matches, `a.png.txt` does
 * not.
 */
#include "app/network/chat_attachment.h"

#include <QRegularExpression>

namespace brevanta {

bool ChatAttachment::isImage() const
{
    static const QRegularExpression pattern(QStringLiteral("\\.(png|jpe?g|webp|gif)$"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

} // namespace brevanta
