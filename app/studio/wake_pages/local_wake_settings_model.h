#pragma once

#include "app/resources/resource_link.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class NetworkLink;

// The logic of this computer's wake card: four switches that store its wake and power permissions
// for the current account network, the owner's wake permission they publish, the operating
// system's wake-on-LAN they set, and the release of a power test left open. One action at a time;
// an action's result is applied only while the account scope it started in still holds.
class LocalWakeSettingsModel : public QObject
{
    Q_OBJECT

public:
    // Makes the device action view each action works through; tests give one whose system wake
    // settings run on fixtures.
    using ResourceLinkMaker = std::function<std::shared_ptr<ResourceLink>()>;

    explicit LocalWakeSettingsModel(NetworkLink &link, QObject *parent = nullptr);
    LocalWakeSettingsModel(NetworkLink &link, ResourceLinkMaker resources, QObject *parent = nullptr);
    ~LocalWakeSettingsModel() override;

    bool wake() const { return m_wake; }
    bool mediator() const { return m_mediator; }
    bool networkPower() const { return m_networkPower; }
    bool diagnostics() const { return m_diagnostics; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }

    // The card belongs to a computer, never to a control-only installation.
    bool shown() const;
    // The installation keeps its identity in the broker, which can hold AMT credentials.
    bool offersAmt() const;
    // A power transition is open here and nothing runs it.
    bool offersClosingTest() const;

    // "<network>|<device>" of the link now.
    QString scope() const;

    // Reads the stored switches; on a scope other than the one loaded, first turns the wake,
    // mediator and diagnostics switches off and clears the status.
    QCoro::Task<> load();
    // On each change of the link: loads again once its scope is no longer the one last loaded.
    void follow();

    // The switches and the closing button of the card.
    QCoro::Task<> setWake(bool enabled);
    QCoro::Task<> setMediator(bool enabled);
    QCoro::Task<> setNetworkPower(bool enabled);
    QCoro::Task<> setDiagnostics(bool enabled);
    // Releases a stuck local power test; runs beside the other actions.
    QCoro::Task<> closeStuckTest();

    static const QString wakeLabel;
    static const QString wakeSubtitle;
    static const QString mediatorLabel;
    static const QString mediatorSubtitle;
    static const QString networkPowerLabel;
    static const QString networkPowerSubtitle;
    static const QString diagnosticsLabel;
    static const QString diagnosticsSubtitle;
    static const QString closeTestLabel;
    static const QString amtLabel;
    static const QString checkLabel;
    // The label the inspection page is titled with.
    static const QString thisComputer;

signals:
    void changed();

private:
    // What one action does once it may run, given the scope it started in.
    using Step = std::function<QCoro::Task<>(QString scope)>;
    // Whether a failure with a message of its own shows that message or the action's fixed text.
    enum class Shown { Message, Fallback };

    QCoro::Task<> run(Step step, QString fallback, Shown shown);
    // The model still lives and its link is still in `scope`.
    static bool holds(const QPointer<LocalWakeSettingsModel> &self, const QString &scope);
    QCoro::Task<> savingWake(QString scope, bool enabled);
    QCoro::Task<> savingNetworkPower(QString scope, bool enabled);
    // Stores `key` alone and then shows it in `shown`.
    QCoro::Task<> savingSwitch(QString scope, const char *key, bool enabled, bool LocalWakeSettingsModel::*shown);

    QPointer<NetworkLink> m_link;
    ResourceLinkMaker m_resources;
    bool m_wake = false;
    bool m_mediator = false;
    bool m_networkPower = false;
    bool m_diagnostics = false;
    bool m_busy = true;
    std::optional<QString> m_status;
    std::optional<QString> m_error;
    std::optional<QString> m_loadedScope;
    // The scope of the latest load, finished or not.
    std::optional<QString> m_wantedScope;
};

} // namespace brevanta
