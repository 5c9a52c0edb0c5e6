#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// Moves single files between the devices of one account network through the relay, checked by
// name, size and SHA-256; a download goes through a ".part" sibling and never replaces a
// different file. Holds nothing but its relay client: make one whenever it is needed.
class FileExchange
{
public:
    // Bytes done so far and the total.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // Asks the user for a file: its path, or none when they cancelled.
    using FileChooser = std::function<QCoro::Task<std::optional<QString>>()>;

    // A file the user chose to send.
    struct ChosenFile
    {
        QString path;
        // The text after the path's last "/".
        QString name;
    };

    explicit FileExchange(RelayClient &relay);
    // For saveOnPhone, which keeps files in `profileDirectory` (the profile as configured).
    FileExchange(RelayClient &relay, QString profileDirectory);

    // The absolute relay address of a path without a leading "/"; the link's relay base must be
    // HTTPS, or plain HTTP to this machine.
    QUrl uri(const QString &relativePath) const;

    // The named arguments of send.
    struct Sending
    {
        // "to_host" or "to_phone"; by default "to_host" from a remote control, else "to_phone".
        std::optional<QString> direction;
        QString kind = QStringLiteral("file");
        // A file shared with the whole network rather than sent to one device.
        bool shared = false;
        // Asked once the transfer is made: when it answers false the content is not sent, and the
        // record is returned for its sender to remove.
        std::function<bool()> stillWanted;
    };

    // The file `chooser` gives (the desktop's file dialog); none when cancelled or empty.
    static QCoro::Task<std::optional<ChosenFile>> choose(FileChooser chooser);

    // Uploads `file` under `name` for the device `hostId` and returns the relay's transfer record
    // (with its `id`). The file is streamed from disk; `progress` hears the bytes read after each
    // piece. A failed upload leaves the record on the relay.
    QCoro::Task<JsonObject> send(QString file, QString name, QString hostId, Sending options, Progress progress = {});

    // Downloads the transfer the relay listed as {"id", "name", "size", "sha256"} into
    // <folder>/<name> and returns that path. A file already there is returned when its size and
    // digest match and refused otherwise; it is never replaced.
    QCoro::Task<QString> fetch(JsonObject record, QString folder, Progress progress = {});

    // Saves the listed transfer `record` on this device as received_files/<id>/<name> in the
    // profile given at construction (folders 700, file 600), files a photo in the photo archive, and posts the receipt
    // with the transfer's digest. Saving again downloads nothing and confirms again.
    QCoro::Task<bool> saveOnPhone(JsonObject record, Progress progress);

private:
    RelayClient &m_relay;
    QString m_profileDirectory;
};

// Whether `name` may name a transferred file: 1 to 180 UTF-16 code units, not beginning with ".",
// without "/", "\" or control characters.
bool safeTransferName(const QString &name);

// A byte count for people: "1023 Б", "1.0 КиБ", "1.0 МиБ".
QString fileSize(qint64 bytes);

} // namespace brevanta
