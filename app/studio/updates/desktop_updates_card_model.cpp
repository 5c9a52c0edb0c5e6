/*
 * Keeps the update card's state: checkStep finds a release, secondStep downloads its archive, and
 * a further secondStep installs it. The steps go through action, which sets the busy mark, turns
 * exceptions into status text and signals the change. Apart from them, refresh reads back on a
 * timer what the last handover wrote, as the installation goes on outside this program. The model
 * can be deleted while a step is suspended, so code after a co_await tests a QPointer before it
 * touches a member.
 */
#include "app/studio/updates/desktop_updates_card_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/host/desktop_version.h"
#include "app/host/kelvaro_controller.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <cmath>
#include <map>

namespace brevanta {

namespace {

constexpr std::chrono::seconds refreshPeriod{3};

// Used when the constructor is given no service. canonicalPath resolves symbolic links, so the
// target and the scripts path name the real folder even when the program's path contains a link.
std::unique_ptr<DesktopUpdateService> serviceFor(const KelvaroController &controller, bool remoteOnly, Clock &clock)
{
    const QString executableFolder = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    return std::make_unique<DesktopUpdateService>(DesktopUpdateService::Setup{
        .profile = controller.state().directory,
        .role = remoteOnly ? QStringLiteral("control") : QStringLiteral("host"),
        .clock = &clock,
        .scripts = executableFolder + QStringLiteral("/data/app_assets/assets/desktop_update"),
        .target = executableFolder,
        .pid = QCoreApplication::applicationPid()});
}

// The status a handover result gives, or nothing for a state the card does not name.
std::optional<QString> resultText(const Json &result)
{
    static const std::map<QString, QString> texts{
        {QStringLiteral("verified_after_updater_exit"), QStringLiteral("Обновление установлено, соединение после перезапуска проверено.")},
        {QStringLiteral("waiting_for_application_exit"),
         QStringLiteral("Обновление проверено. Установится, когда вы закроете Орвендал. Задания не прерываются.")},
        {QStringLiteral("waiting_for_current_turn"), QStringLiteral("Обновление ждёт завершения текущего задания.")},
        {QStringLiteral("rolled_back"), QStringLiteral("Обновление не прошло проверку. Восстановлена предыдущая программа.")},
        {QStringLiteral("failed_original_retained"), QStringLiteral("Обновление не установлено. Прежняя программа сохранена.")},
        {QStringLiteral("failed_before_stop"), QStringLiteral("Обновление не установлено. Прежняя программа сохранена.")},
        {QStringLiteral("requires_review"), QStringLiteral("Установка требует проверки. Автоматический повтор не выполнен.")},
        {QStringLiteral("installed_window_alive"), QStringLiteral("Новая программа запущена. Проверьте подключение к вашей сети.")},
    };
    // Without a readable state, or with one that is not in the table, the caller gets nothing and
    // refresh leaves the status line as it was.
    const std::optional<QString> state = jsonMemberAs<QString>(result, "state");
    const auto found = state ? texts.find(*state) : texts.end();
    return found == texts.end() ? std::nullopt : std::optional<QString>(found->second);
}

} // namespace

DesktopUpdatesCardModel::DesktopUpdatesCardModel(KelvaroController &controller, bool remoteOnly, Clock &clock,
                                                 std::unique_ptr<DesktopUpdateService> service)
    : m_controller(controller)
    , m_service(service ? std::move(service) : serviceFor(controller, remoteOnly, clock))
{
    connect(&controller, &KelvaroController::changed, this, &DesktopUpdatesCardModel::changed);
    // A first read here shows an earlier handover's result without waiting out the first 3 s.
    refresh();
    m_timer = clock.startTimer(refreshPeriod, false);
    connect(m_timer.get(), &Timer::timeout, this, &DesktopUpdatesCardModel::refresh);
}

QString DesktopUpdatesCardModel::installedLine()
{
    return QStringLiteral("Установлена %1 · linux").arg(publishedDesktopVersion());
}

bool DesktopUpdatesCardModel::offersSecondButton() const
{
    return m_release && m_release->build() > desktopBuild;
}

QString DesktopUpdatesCardModel::secondLabel() const
{
    return m_archive ? installLabel : downloadLabel;
}

bool DesktopUpdatesCardModel::secondEnabled() const
{
    // A running turn holds back the install but not the download, which is still possible while
    // m_archive is empty.
    return !m_busy && !(m_archive && turnBlocks());
}

bool DesktopUpdatesCardModel::turnBlocks() const
{
    return m_controller.state().busy || m_controller.state().uncertain;
}

void DesktopUpdatesCardModel::setStatus(QString status)
{
    m_status = std::move(status);
    emit changed();
}

// Takes the work by value: its captures then live in this coroutine's frame for as long as the
// work is suspended. Callers keep to one step at a time through checkEnabled and secondEnabled.
QCoro::Task<> DesktopUpdatesCardModel::action(std::function<QCoro::Task<>()> work)
{
    const QPointer<DesktopUpdatesCardModel> alive(this);
    m_busy = true;
    emit changed();
    std::optional<QString> failure;
    try {
        QCoro::Task<> working = work();
        co_await std::move(working);
    } catch (const ValidationFailure &refused) {
        failure = refused.message();
    } catch (const std::exception &other) {
        failure = QStringLiteral("Не удалось обновить: ") + failureText(other);
    }
    if (!alive)
        co_return;
    if (failure)
        m_status = *failure;
    m_busy = false;
    emit changed();
}

QCoro::Task<> DesktopUpdatesCardModel::checkStep()
{
    return action([this]() -> QCoro::Task<> {
        // Forgotten before the request, so a check that fails leaves no old release to download or
        // install.
        m_release.reset();
        m_archive.reset();
        const QPointer<DesktopUpdatesCardModel> alive(this);
        QCoro::Task<std::optional<DesktopRelease>> checking = m_service->check();
        std::optional<DesktopRelease> found = co_await std::move(checking);
        if (!alive)
            co_return;
        m_release = std::move(found);
        if (!m_release)
            m_status = QStringLiteral("Для этой платформы пока нет опубликованного обновления.");
        else if (m_release->build() == desktopBuild)
            m_status = QStringLiteral("Установлена актуальная версия.");
        else
            m_status = QStringLiteral("Доступна версия %1+%2").arg(m_release->version()).arg(m_release->build());
    });
}

// m_release must be set, as it is whenever offersSecondButton holds: both steps dereference it.
QCoro::Task<> DesktopUpdatesCardModel::secondStep()
{
    if (m_archive)
        return action([this] { return installStep(); });
    return action([this] { return downloadStep(); });
}

QCoro::Task<> DesktopUpdatesCardModel::downloadStep()
{
    const QPointer<DesktopUpdatesCardModel> alive(this);
    const DesktopRelease release = *m_release;
    // The progress callback holds the QPointer, not this, since it may be called after the model
    // is deleted. A fraction of 0.426 gives 42.6, shown as 43%.
    QCoro::Task<QString> downloading = m_service->download(release, [alive](double fraction) {
        if (alive)
            alive->setStatus(QStringLiteral("Загрузка %1%").arg(std::lround(fraction * 100)));
    });
    const QString archive = co_await std::move(downloading);
    if (!alive)
        co_return;
    // Set only after the download succeeds: a failure leaves it empty, and the button goes on
    // offering the download.
    m_archive = archive;
    m_status = QStringLiteral("Пакет проверен. Можно установить.");
}

QCoro::Task<> DesktopUpdatesCardModel::installStep()
{
    const QPointer<DesktopUpdatesCardModel> alive(this);
    QCoro::Task<> installing = m_service->install(*m_release, *m_archive);
    co_await std::move(installing);
    if (!alive)
        co_return;
    // Both are dropped after the handover, so another install needs a new check and download. If
    // install throws, they stay and the same archive can be tried again.
    m_release.reset();
    m_archive.reset();
    m_status = QStringLiteral("Обновление запущено отдельно. Дождётся завершения задания; приложение перезапустится.");
}

void DesktopUpdatesCardModel::refresh()
{
    std::optional<QString> text;
    std::pair<QString, QString> seen;
    bool blocking = false;
    try {
        if (const std::optional<DesktopHandoverResult> handover = m_service->lastHandover()) {
            text = resultText(handover->result);
            seen = {handover->path, jsonMemberAs<QString>(handover->result, "state").value_or(QString())};
            blocking = desktopUpdateBlocksAnother(handover->result);
        }
    } catch (const std::exception &) {
        // Having no handover yet also ends here, as lastHandover fails for it.
        return;
    }
    // A finished result stands in the status once, so a later check or download keeps its line;
    // one that blocks installs stays in view, since every install is refused until it changes.
    if (!text || (seen == m_resultSeen && !blocking) || m_busy)
        return;
    // Recorded only when shown, so a result that arrives during a running step is still new to the
    // first refresh after it. With rolled_back at one path, the first refresh writes the line and
    // later ones return; another state at that path makes a different pair and is shown.
    m_resultSeen = seen;
    setStatus(*text);
}

} // namespace brevanta
