#pragma once

class QLineEdit;

namespace brevanta {

// Holds `edit` to at most `limit` characters (code points), in place of its maximum length, which
// counts UTF-16 units: what is typed or pasted past the limit is cut from its end, never inside a
// pair, before any listener sees the text.
void limitCharacters(QLineEdit &edit, int limit);

} // namespace brevanta
