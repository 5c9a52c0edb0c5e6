#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class BrowserLocalApi;

// The logic of the page «Отдельный браузер» over the separate-browser service: the policy switch
// and allowed sites as shown, the page address, the open tabs and the navigations of unknown
// outcome, and every action, one at a time through run(), with its failure in error(). The
// policy controls stay locked until one refresh has succeeded; nothing refreshes by itself.
class BrowserSettingsModel : public QObject
{
    Q_OBJECT

public:
    static const QString pageTitle;
    static const QString linkSubtitle;
    static const QString unreachableText;
    static const QString introduction;
    static const QString refreshTooltip;
    static const QString switchLabel;
    static const QString sitesLabel;
    static const QString sitesNote;
    static const QString sitesHint;
    static const QString saveLabel;
    static const QString addressLabel;
    static const QString addressHint;
    static const QString openLabel;
    static const QString unknownTitle;
    static const QString unknownNote;
    static const QString reviewLabel;
    static const QString tabsHeading;
    static const QString noTabsText;
    static const QString untrustedNote;
    static const QString readTooltip;
    static const QString shotTooltip;
    static const QString closeTooltip;
    static const QString savedNotice;
    static const QString openingNotice;
    static const QString openedNotice;
    static const QString unknownNotice;
    static const QString reviewTitle;
    static const QString reviewText;
    static const QString reviewCancel;
    static const QString reviewConfirm;
    static const QString textTitle;
    static const QString textPreface;
    static const QString shotTitle;
    static const QString closeLabel;

    // The dialogs, each awaited while the page stays busy.
    using ConfirmReview = std::function<QCoro::Task<bool>()>;
    using ShowText = std::function<QCoro::Task<>(QString text)>;
    using ShowImage = std::function<QCoro::Task<>(QByteArray image)>;

    // Runs one refresh at once.
    explicit BrowserSettingsModel(QString directory, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~BrowserSettingsModel() override;

    void setConfirmReview(ConfirmReview confirm) { m_confirmReview = std::move(confirm); }
    void setShowText(ShowText show) { m_showText = std::move(show); }
    void setShowImage(ShowImage show) { m_showImage = std::move(show); }

    // The screen closed: the fields are released, and actions still running change nothing shown.
    void close();
    bool shown() const { return m_shown; }

    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    bool enabled() const { return m_enabled; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &notice() const { return m_notice; }
    const QString &sites() const { return m_sites; }
    const QString &address() const { return m_address; }
    const JsonArray &tabs() const { return m_tabs; }
    const QStringList &unknown() const { return m_unknown; }

    // The switch, both fields and "Сохранить разрешения".
    bool canEditPolicy() const { return m_loaded && !m_busy; }
    // "Открыть страницу": also the switch as shown on, and no navigation of unknown outcome.
    bool canOpen() const { return canEditPolicy() && m_enabled && m_unknown.isEmpty(); }

    // Edits without a request.
    void setEnabled(bool on);
    void setSites(const QString &text) { m_sites = text; }
    void setAddress(const QString &text) { m_address = text; }

    // The allowed sites as saved: each line trimmed, blank ones and repeats dropped, in order.
    static QStringList originsOf(const QString &text);
    // 24 bytes of the secure random source as 48 lowercase hex digits.
    static QString newRequestId();

    // The guard every action runs in: one at a time, busy meanwhile, its failure in error().
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);

    // The page's actions, each through run().
    QCoro::Task<> refresh();
    QCoro::Task<> save();
    QCoro::Task<> open();
    QCoro::Task<> review(QString requestId);
    QCoro::Task<> read(QString tabId);
    QCoro::Task<> shot(QString tabId);
    QCoro::Task<> closeTab(QString tabId);

signals:
    void changed();

private:
    struct Gone
    {
    };

    // One request of an action; throws Gone when the page went meanwhile.
    QCoro::Task<JsonObject> ask(std::function<QCoro::Task<JsonObject>(const BrowserLocalApi &)> request);
    QCoro::Task<JsonObject> call(QString path, QByteArray method = QByteArrayLiteral("GET"), std::optional<Json> value = std::nullopt);
    QCoro::Task<JsonObject> act(QString name, JsonObject args = {});
    QCoro::Task<> refreshSteps();
    BrowserLocalApi &api();

    QString m_directory;
    Clock &m_clock;
    std::shared_ptr<BrowserLocalApi> m_api;
    ConfirmReview m_confirmReview;
    ShowText m_showText;
    ShowImage m_showImage;
    bool m_shown = true;
    bool m_busy = false;
    bool m_loaded = false;
    bool m_enabled = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    QString m_sites;
    QString m_address;
    JsonArray m_tabs;
    QStringList m_unknown;
};

} // namespace brevanta
