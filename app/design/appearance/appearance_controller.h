#pragma once

#include "app/design/appearance/appearance_palettes.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace brevanta {

// The chosen theme of the whole application, kept in <data>/appearance-v1.json and shared by
// every profile of the data directory. With no theme chosen, every window keeps its default look.
class AppearanceController : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 fileLimit = 1024;

    // Over the data directory; reads nothing until load().
    explicit AppearanceController(const QString &dataDirectory);
    // The in-memory form: no file; apply only changes the theme and notifies.
    static std::unique_ptr<AppearanceController> memory();

    // Reads the theme file once. A missing, oversized, unreadable or malformed file, or one
    // naming an unknown palette, keeps the default look without a message.
    void load();
    // Stores the palette with this id, then applies it and emits changed(). Fails with
    // "Неизвестная тема" for an id not among the palettes and with the file's failure when
    // storing fails; the theme then stays as it was.
    QCoro::Task<> apply(const QString &id);
    // Later applications change nothing and nobody hears of them.
    void dispose();

    // The id of the applied palette, or none for the default look.
    const std::optional<QString> &theme() const { return m_theme; }
    // The applied palette, or null for the default look.
    const AppearancePalette *palette() const;
    // The theme file, or empty for the in-memory form.
    QString file() const { return m_file; }

signals:
    void changed();

private:
    AppearanceController() = default;
    // Writes the theme file through a temporary sibling named after this process and the time.
    void store(const QString &id);

    QString m_dataDirectory;
    QString m_file;
    std::optional<QString> m_theme;
    bool m_disposed = false;
};

} // namespace brevanta
