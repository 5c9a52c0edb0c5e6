#pragma once

#include "app/common/json.h"
// The code generator of Qt cannot parse the standard headers these bring in.
#ifndef Q_MOC_RUN
#include "app/wake/wake_records.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace brevanta {

class NetworkLink;
class WakeSetupClient;

// The logic of the page that sets up remote wake for one computer of the network and proves it
// with a real test while the user is beside it: the capability check, the question before the
// computer goes down, the test, and the modes proven for it. It serves the account scope it was
// opened in only; its results are dropped once that scope is gone.
class RemoteWakeSetupPageModel : public QObject
{
    Q_OBJECT

public:
    // Asks the user a question with two buttons; true only for `yesLabel`.
    using Ask = std::function<QCoro::Task<bool>(QString title, QString text, QString noLabel, QString yesLabel)>;

    struct ModeButton
    {
        WakeMode mode;
        QString label;
    };

    // Takes `client`. Until an asker is set, every question is answered no.
    RemoteWakeSetupPageModel(WakeSetupClient *client, QString computerId, QString computerName, QObject *parent = nullptr);
    ~RemoteWakeSetupPageModel() override;

    // Over the link's shared wake client.
    static RemoteWakeSetupPageModel *forComputer(NetworkLink &link, QString computerId, QString computerName,
                                                 QObject *parent = nullptr);

    void setAsk(Ask ask) { m_ask = std::move(ask); }

    bool valid() const;
    bool busy() const { return m_busy; }
    QString title() const;
    const std::optional<QString> &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<WakeCheckPlan> &plan() const { return m_plan; }
    const std::set<WakeMode> &verifiedModes() const { return m_verified; }
    // The rows of a plan are shown only while the page is valid.
    bool showsPlan() const { return m_plan && valid(); }
    bool wakeVerified() const { return !m_verified.empty(); }
    // The text of the row «3. Настоящее пробуждение».
    QString wakeRowText() const;
    // Sleep, then hibernation, as far as the plan's computer offers them.
    std::vector<ModeButton> modeButtons() const;

    // The capability check; on success the test of the first mode the computer offers follows.
    QCoro::Task<> check();
    // Asks whether the user is beside the computer, then tests `mode`.
    QCoro::Task<> test(WakeMode mode);

    // The question before a test of `mode`.
    static QString askText(WakeMode mode);

    static const QString titlePrefix;
    static const QString plainTitle;
    static const QString intro;
    static const QString checkLabel;
    static const QString checking;
    static const QString routeFound;
    static const QString noTestMode;
    static const QString accountChanged;
    static const QString askTitle;
    static const QString askNo;
    static const QString askYes;
    static const QString answersTitle;
    static const QString answersText;
    static const QString routeTitle;
    static const QString routeText;
    static const QString wakeTitle;
    static const QString sleepVerified;
    static const QString hibernateVerified;
    static const QString notVerified;
    static const QString coldBootTitle;
    static const QString coldBootText;
    static const QString ordinarySending;

signals:
    void changed();

private:
    // Keeps a check's plan; a proof over another route no longer counts.
    void keepPlan(WakeCheckPlan plan);
    // The test the plan's computer offers first, if any.
    std::optional<WakeMode> firstOffered() const;
    bool offers(WakeMode mode) const;
    std::function<void(QString)> progress();
    void clientChanged();
    // Awaits `work`; its failure becomes the error line while the page holds, and nothing is yielded.
    template <typename T>
    static QCoro::Task<std::optional<T>> attempt(QPointer<RemoteWakeSetupPageModel> self, QCoro::Task<T> work);

    WakeSetupClient *m_client;
    QString m_computerId;
    QString m_computerName;
    Ask m_ask;
    std::optional<WakeCheckPlan> m_plan;
    bool m_busy = false;
    std::optional<QString> m_status;
    std::optional<QString> m_error;
    std::set<WakeMode> m_verified;
};

} // namespace brevanta
