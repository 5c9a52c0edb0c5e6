#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace brevanta {

// One "file.list" page while the folder is scanned: the names after the page's start in order,
// never more than one beyond the page, so memory stays bounded whatever the folder holds.
class FolderPage
{
public:
    struct Entry
    {
        QString name;
        bool directory = false;
        qint64 size = 0;
    };

    explicit FolderPage(qsizetype limit);

    // Whether an entry of this name could still be on the page; when not, it need not be examined.
    bool wants(const QString &name) const;
    // Keeps `entry` in name order (UTF-16 code units), dropping whatever falls beyond the page.
    void add(Entry entry);
    const std::vector<Entry> &kept() const { return m_kept; }
    // {"entries": the first `limit`, "next": the last of them when more follow, else null,
    // "read_only": true}.
    Json result() const;

private:
    qsizetype m_limit;
    std::vector<Entry> m_kept;
};

// The private folder of one account scope of this computer and the access settings in it: which
// folders other devices of the network may browse, read-only, and which power, wake and voice
// features they may use. Caches nothing: every operation reads "access.json" again, so any number
// of stores over one scope agree.
class LocalResourceStore
{
public:
    // The most folders that may be granted.
    static constexpr int maxRoots = 16;
    // The most entries a "file.list" page returns, and the most names one listing may scan.
    static constexpr int maxPage = 20;
    static constexpr int maxScanned = 100000;

    // The store of `scope` ("<network>/<device>") in the profile directory `profileDirectory`,
    // taken as given, links unresolved.
    LocalResourceStore(QString profileDirectory, QString scope);

    // The scope text of a network and device id; an unknown one is written "null".
    static QString scopeText(const std::optional<QString> &network, const std::optional<QString> &device);

    // <profile>/device-resources/<hash of the scope>; not created here.
    QString root() const;
    // The settings file "access.json" in the root.
    QString config() const;

    // A copy of the settings; {"voice_messages": false, "roots": []} while there is no file.
    QCoro::Task<Json> settings() const;
    // Replaces the whole settings file with `settings`.
    QCoro::Task<> save(Json settings) const;
    // Grants the folder at `path` (links resolved) to the other devices, read-only.
    QCoro::Task<> addRoot(QString path) const;
    // Serves "file.resources" or "file.list" for `value`.
    QCoro::Task<Json> browse(QString action, Json value) const;

    // The synchronous steps of the above, for callers already on the loop.
    Json readSettings() const;
    void writeSettings(const Json &settings) const;
    void grant(const QString &path) const;
    Json serve(const QString &action, const Json &value) const;

private:
    Json resources() const;
    Json list(const Json &value) const;

    QString m_profileDirectory;
    QString m_scope;
};

} // namespace brevanta
