#pragma once

class QLineEdit;

namespace brevanta {

// What a field's limit counts: characters (code points), or UTF-16 units where the value it
// gives is held to that many units.
enum class LimitCounts { Characters, Utf16Units };

// Holds `edit` to at most `limit` characters or units, in place of its maximum length, which
// splits pairs: its text at the start, and what is set, typed or pasted past the limit later, is
// cut from its end, never inside a pair, before any listener sees the text.
void limitCharacters(QLineEdit &edit, int limit, LimitCounts counts = LimitCounts::Characters);

} // namespace brevanta
