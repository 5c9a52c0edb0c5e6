#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// The private library of photos other devices sent to this device, under
// <root>/photo-library: each original once, named by its SHA-256, in a folder for the month it was
// taken, and one record per transfer tying it to the photo's metadata. Nothing stored is ever
// overwritten with different content.
class PhotoArchive
{
public:
    // `root` is the profile directory.
    explicit PhotoArchive(QString root);

    // Files the received, verified photo of `transfer` (a relay transfer record of kind "photo" with
    // its `photo` metadata) and returns its photo record.
    QCoro::Task<JsonObject> ingest(QString file, JsonObject transfer);

    // Makes sure the chain of folders `relativePath` ("a/b/c") exists, private and free of links,
    // under the root, and returns the deepest one.
    QString folder(const QString &relativePath) const;

private:
    QString m_root;
};

} // namespace brevanta
