#pragma once

#include "app/design/kit/character_limit.h"

#include <QString>

#include <functional>

class QLineEdit;

namespace brevanta::test {

// Types and pastes past `limit` characters (or units) into `field` through its shown window:
// typing past the limit, a paste into a full field (which keeps the field's tail and its undo
// history), a paste cut before an emoji's pair would split, and a paste into the middle of the
// text. After each step the field holds at most `limit` of what `counts` counts and `agrees` is
// called with its text: it checks that the counter and what the form keeps say the same.
void typeAndPastePastLimit(QLineEdit &field, int limit, const std::function<void(const QString &shown)> &agrees,
                           LimitCounts counts = LimitCounts::Characters);

} // namespace brevanta::test
