#pragma once

#include "tests/support/app/reply_variants.h"

#include <QString>

namespace brevanta::test {

// The changes of `valid` a harness of outside replies hands its reader: every single change
// (replyVariants), or, when BREVANTA_REPLY_MIX is "seed:count", that many seeded mixes of
// changes (mixedReplyVariants), as the longer run of `tools/dev fuzz` asks.
std::vector<ReplyVariant> outsideReplyCases(const Json &valid);

// Whether a text a person is shown is written in Russian: it has Cyrillic letters.
bool inRussian(const QString &text);

} // namespace brevanta::test
