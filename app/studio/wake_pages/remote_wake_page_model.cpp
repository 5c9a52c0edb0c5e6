/*
 * Runs a wake inspection and turns its JSON report into the texts of the page. The inspection is a
 * function given to the constructor, so the model works with whatever produces such a report;
 * forThisComputer() supplies the native one. check() clears the last outcome, awaits the
 * inspection and keeps either a report or an error. rows() then derives the texts from the report
 * on demand, so no finished text is stored.
 */
#include "app/studio/wake_pages/remote_wake_page_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/studio/wake_pages/local_wake_settings_model.h"
#include "app/wake/native_wake_inspector.h"
#include "app/wake/wake_user_message.h"

#include <QPointer>

namespace brevanta {

namespace {

// A missing or malformed section means that nothing is known yet, which differs from a refusal. If
// `supported` is not true, the report's own reason is shown, or an empty text when it gives none.
QString minimumText(const Json &report)
{
    const Json *minimum = jsonMember(report, "minimum");
    if (!minimum || !minimum->is_object())
        return QStringLiteral("Сведения пока недоступны");
    if (jsonMemberAs<bool>(*minimum, "supported").value_or(false))
        return QStringLiteral("ОС и архитектура подходят этому настольному каналу");
    return jsonMemberTextForm(*minimum, "reason").value_or(QString());
}

// A flag counts as support only when it is true, and null marks an adapter the system could not
// describe. One supported adapter outweighs the unknown ones: true, null, false gives the first
// text with 1; null, false gives the unknown text; false alone or no adapters gives the last.
QString interfacesText(const Json &report)
{
    const Json *interfaces = jsonMember(report, "interfaces");
    int supported = 0;
    bool unknown = false;
    for (const Json &entry : interfaces && interfaces->is_array() ? *interfaces : Json::array()) {
        const Json *flag = jsonMember(entry, "supported");
        supported += flag && *flag == true ? 1 : 0;
        unknown = unknown || (flag && flag->is_null());
    }
    if (supported > 0)
        return QStringLiteral("Обнаружены сетевые адаптеры с поддержкой: %1. Требуется проверка всей цепочки.").arg(supported);
    if (unknown)
        return QStringLiteral("ОС не предоставила все сведения об адаптере. Поддержка пока неизвестна; это не означает, "
                              "что пробуждение невозможно.");
    return QStringLiteral("Готовое сетевое пробуждение пока не обнаружено. Это не запрещает работу при включённом ПК.");
}

// A report without this key compares unequal and gets the cautious second text.
QString hardwareText(const Json &report)
{
    if (jsonMemberTextForm(report, "hardware_management") == QLatin1String("candidate_not_provisioned"))
        return QStringLiteral("Обнаружен системный интерфейс контроллера. Настроенное Intel AMT этим ещё не подтверждено.");
    return QStringLiteral("Настроенное аппаратное управление пока не подтверждено");
}

// A coroutine rather than a plain forwarding function, because the inspector is a local object and
// has to stay alive in this frame until its inspection has finished.
QCoro::Task<Json> inspectThisComputer()
{
    const NativeWakeInspector inspector;
    QCoro::Task<Json> inspecting = inspector.inspect();
    co_return co_await std::move(inspecting);
}

} // namespace

const QString RemoteWakePageModel::intro = QStringLiteral("Проверим возможности этого компьютера без дополнительного оборудования.");
const QString RemoteWakePageModel::checkLabel = QStringLiteral("Проверить удалённый запуск");
const QString RemoteWakePageModel::checkingLabel = QStringLiteral("Проверяем…");
const QString RemoteWakePageModel::closingNote
    = QStringLiteral("Первое испытание сна или выключения проводится, когда вы рядом. Если пробуждение не сработает, "
                     "потребуется обычная кнопка питания.");

RemoteWakePageModel::RemoteWakePageModel(QString deviceLabel, Inspection inspection, QObject *parent)
    : QObject(parent)
    , m_deviceLabel(std::move(deviceLabel))
    , m_inspection(std::move(inspection))
{
}

RemoteWakePageModel::~RemoteWakePageModel() = default;

// With no parent given, the caller must hand the model to an owner, as RemoteWakePage is by
// adopting it.
RemoteWakePageModel *RemoteWakePageModel::forThisComputer(QObject *parent)
{
    return new RemoteWakePageModel(LocalWakeSettingsModel::thisComputer, inspectThisComputer, parent);
}

QString RemoteWakePageModel::title() const
{
    return QStringLiteral("Удалённый запуск · ") + m_deviceLabel;
}

std::vector<RemoteWakePageModel::Row> RemoteWakePageModel::rows() const
{
    return m_report ? rows(*m_report) : std::vector<Row>();
}

// Depends on its argument alone and gives four rows for any report. The last text is fixed, since
// an inspection does not try an actual wake.
std::vector<RemoteWakePageModel::Row> RemoteWakePageModel::rows(const Json &report)
{
    return {{QStringLiteral("1. Требования приложения"), minimumText(report)},
            {QStringLiteral("2. Возможности пробуждения"), interfacesText(report)},
            {QStringLiteral("Встроенное аппаратное управление"), hardwareText(report)},
            {QStringLiteral("3. Проверка всего пути"),
             QStringLiteral("Физическое пробуждение ещё не проверено. Компьютер этой проверкой не усыплялся и не выключался.")}};
}

QCoro::Task<> RemoteWakePageModel::check()
{
    if (m_busy)
        co_return;
    m_busy = true;
    // Cleared before changed is emitted, so the page drops the old rows and error as soon as a new
    // check begins.
    m_report.reset();
    m_error.reset();
    emit changed();
    const QPointer<RemoteWakePageModel> self(this);
    try {
        QCoro::Task<Json> inspecting = m_inspection();
        Json report = co_await std::move(inspecting);
        // The model may have been deleted during the wait, so the weak pointer is asked before any
        // member is written, here and in the handler below.
        if (self)
            m_report = std::move(report);
    } catch (const std::exception &failure) {
        if (self)
            m_error = localFailureText(failure).value_or(
                QStringLiteral("Проверка не завершена. Проверьте подключение устройства."));
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so the button is enabled again in both cases.
    m_busy = false;
    emit changed();
}

} // namespace brevanta
