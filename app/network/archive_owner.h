#pragma once

#include <QString>

namespace brevanta {

// Binds the profile's conversation history to one account network: conversation-source-owner.json
// in `directory` must name `scope` ("<relay base>|<network id>"), and is created naming it when
// there is none. Another scope, or a file that is not a JSON object, fails with "История
// принадлежит другой сети"; a symbolic link at the file or its sibling with "Некорректная привязка
// истории". The file is never rewritten.
void ensureArchiveOwner(const QString &directory, const QString &scope);

} // namespace brevanta
