#pragma once

#include "app/common/failures.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace brevanta {

// A file-system failure of the helpers below. Callers that owe the user a particular text
// catch it and throw theirs; the message names the path and the system's reason.
class FileFailure : public Failure
{
public:
    // Protection: a new private file's mode could not be made 600.
    enum class Kind { Missing, SymbolicLink, WrongType, TooLarge, Protection, System };

    FileFailure(Kind kind, QString message, int error = 0);

    Kind kind() const { return m_kind; }
    // The errno value behind the failure, or 0 when there is none.
    int error() const { return m_error; }

private:
    Kind m_kind;
    int m_error;
};

// Replaces `target` with `bytes` without ever exposing a partial or public file: the bytes go
// to the sibling `target + siblingSuffix` (".tmp", ".new" or ".part"), created exclusively with
// mode 600, which is synced and renamed over the target before the directory is synced.
// A symbolic link at the target is refused; an existing sibling is left alone and the write
// fails; a sibling this call created is removed when a later step fails.
void writePrivateFile(const QString &target, QByteArrayView bytes, const QString &siblingSuffix);

// The same replacement for a state file that is not secret, in a directory this process owns
// (a profile it holds the lock of): the new file gets the default mode of a new file (0666 less
// the umask), and a sibling left behind by an interrupted write is removed first, so that one
// crash cannot block every later write.
void writeStateFile(const QString &target, QByteArrayView bytes, const QString &siblingSuffix);
// The same, through a sibling named in full, for file formats that fix its name.
void writeStateFileThrough(const QString &target, QByteArrayView bytes, const QString &sibling);

// Makes the state file `target` with `bytes` unless something, a link included, is there
// already: the bytes go to the sibling `target + siblingSuffix`, synced, which is then linked in
// place (a link never replaces), or, on a file system without hard links, renamed there without
// replacing, so that a crash leaves no empty or partial file at the target.
// False, writing nothing, when something was there. As for writeStateFile, a sibling left behind
// by an interrupted call is removed first, and the sibling never outlives the call.
bool createStateFile(const QString &target, QByteArrayView bytes, const QString &siblingSuffix);

// Makes `path` a directory with mode 700: created so (with any missing parents), or an
// existing directory narrowed to it. A symbolic link or a non-directory there is refused.
void makePrivateDirectory(const QString &path);

// The failure of a symbolic link found where a real file or folder must be.
FileFailure symbolicLinkFailure(const QString &path);

// Whether anything is at `path`, a symbolic link (followed nowhere) included.
bool pathExists(const QString &path);

// The content of the regular file at `path`, refusing a symbolic link, anything that is not a
// regular file, and more than `limit` bytes (of which it reads no more than one extra).
QByteArray readRegularFile(const QString &path, qint64 limit);

} // namespace brevanta
