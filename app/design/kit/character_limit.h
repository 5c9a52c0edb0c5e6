#pragma once

class QLineEdit;

namespace brevanta {

// Holds `edit` to at most `limit` characters (code points), in place of its maximum length, which
// counts UTF-16 units: a longer text, typed or pasted, is cut at the limit, never inside a pair.
void limitCharacters(QLineEdit &edit, int limit);

} // namespace brevanta
