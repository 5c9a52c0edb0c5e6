/*
 * Chooses the altered replies a test runs through, from an environment variable, and checks shown
 * text for Cyrillic.
 */
#include "tests/support/app/outside_reply_cases.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace brevanta::test {

std::vector<ReplyVariant> outsideReplyCases(const Json &valid)
{
    const char *mix = std::getenv("BREVANTA_REPLY_MIX");
    // An empty variable counts as unset.
    if (!mix || !*mix)
        return replyVariants(valid);
    const QList<QByteArray> parts = QByteArray(mix).split(':');
    bool seedRead = false;
    bool countRead = false;
    const uint seed = parts.value(0).toUInt(&seedRead);
    const int count = parts.value(1).toInt(&countRead);
    // "7:200" means seed 7 and 200 mixes; "7", "7:0" and "7:200:1" throw instead of quietly
    // running the default cases.
    if (parts.size() != 2 || !seedRead || !countRead || count < 1)
        throw std::invalid_argument("BREVANTA_REPLY_MIX is \"seed:count\"");
    return mixedReplyVariants(valid, seed, count);
}

bool inRussian(const QString &text)
{
    // One Cyrillic letter is enough, so mixed text passes.
    return std::any_of(text.begin(), text.end(), [](QChar letter) { return letter.script() == QChar::Script_Cyrillic; });
}

} // namespace brevanta::test
