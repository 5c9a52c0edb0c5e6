// The remote control's sheets: the details of the current conversation and the agent's requests.
#include "app/studio/remote_control/phone_controls.h"

#include "app/common/json_members.h"
#include "app/design/kit/bottom_sheet.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/chat_titles.h"
#include "app/host/model_controls.h"
#include "app/host/quota_card_model.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/home/quota_card.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "app/studio/remote_control/phone_screen_values.h"
#include "app/studio/remote_control/phone_wake.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int jobsShown = 8;
constexpr int detailsHeightPercent = 80;

// Returns the label so that a caller can still set its font, object name or skin property. The
// layout's widget becomes the label's owner, so nobody deletes it by hand.
QLabel *addLine(QVBoxLayout &content, const QString &text, const char *role = nullptr)
{
    QLabel *label = resource_widgets::plainLine(text, role);
    content.addWidget(label);
    return label;
}

} // namespace

// Builds the sheet from the requests in the view at this moment; requests that arrive later appear
// when it is opened again. An answer needs a job id as well as a request id, and the job comes
// from stoppableJob. That is none when no job or several jobs qualify, so with two running jobs in
// the chosen folder no sheet opens.
void PhoneControls::openApprovals()
{
    const std::optional<Json> job = values().stoppableJob;
    if (!job)
        return;
    const QString jobId = jsonMemberText(*job, "id");
    auto *sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("phone-approvals-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    for (const Json &request : jsonMemberAs<JsonArray>(m_model->view(), "requests").value_or(JsonArray())) {
        QLabel *title = addLine(sheet->content(), QStringLiteral("Codex просит разрешение: ") + jsonMemberText(request, "reason"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        addLine(sheet->content(), jsonMemberTextForm(request, "command").value_or(QString()), "muted");
        // Such a request gets its text but no buttons, because answerRequest can carry nothing
        // beyond accept or decline.
        if (jsonMemberText(request, "method") == u"item/tool/requestUserInput")
            continue;
        const QString requestId = jsonMemberTextForm(request, "id").value_or(QString());
        auto *answers = new QHBoxLayout;
        for (const bool accept : {true, false}) {
            QPushButton *answer = styledButton(accept ? QStringLiteral("Разрешить") : QStringLiteral("Отказать"), "text");
            answer->setObjectName(accept ? QStringLiteral("phone-accept") : QStringLiteral("phone-decline"));
            // The ids are captured by value because a refresh can replace the view while the sheet
            // is open. Closing a widget with WA_DeleteOnClose defers its deletion to the event
            // loop, so the captures are still valid for the call that follows. One answer closes
            // the whole sheet, even when it lists several requests.
            connect(answer, &QPushButton::clicked, sheet, [this, sheet, jobId, requestId, accept] {
                sheet->close();
                m_model->answerRequest(jobId, requestId, accept);
            });
            answers->addWidget(answer);
        }
        answers->addStretch();
        sheet->content().addLayout(answers);
    }
    sheet->present();
}

void PhoneControls::openDetails()
{
    auto *sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("phone-details-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setHeightPercent(detailsHeightPercent);
    // The lines live in a widget of their own, so a redraw can empty and refill this layout while
    // the sheet stays open. The layout belongs to `body`, and `body` to the sheet, which is why
    // fillDetails may keep a reference to it for as long as the sheet exists.
    auto *body = new QWidget;
    auto *content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 0);
    sheet->content().addWidget(body);
    fillDetails(*content, sheet);
    sheet->present();
}

// Runs when the sheet opens and again on each redraw, and expects an empty layout because it only
// appends. `model`, `shown` and `view` serve this one pass: the handlers below don't capture them
// but go through m_model when they run, since the view may have been replaced by then.
void PhoneControls::fillDetails(QVBoxLayout &content, QWidget *sheet)
{
    const PhoneControlsModel &model = *m_model;
    const PhoneScreenValues shown = values();
    const Json &view = model.view();
    // The sheet draws itself again after its own changes; otherwise it shows the moment it opened.
    // Queued: the control that asked is inside its own signal and goes with the old content.
    const auto redrawSheet = [this, &content, sheet] {
        // The sheet is the context of the queued call, so Qt drops the call if the sheet is
        // destroyed first. Without that, `content` could be a dangling reference by the time the
        // lambda runs.
        QMetaObject::invokeMethod(
            sheet,
            [this, &content, sheet] {
                clearLayout(&content);
                fillDetails(content, sheet);
            },
            Qt::QueuedConnection);
    };
    addLine(content, QStringLiteral("Настройки текущего разговора"), "heading");
    std::optional<Json> computer;
    // Searches the link's whole device list rather than shown.computers, which holds just trusted,
    // unrevoked computers, so a chosen computer that lost its trust can still be named.
    for (const Json &device : m_link.devices()) {
        if (!computer && jsonMemberAs<QString>(device, "id") == model.host())
            computer = device;
    }
    addLine(content, QStringLiteral("Компьютер: ") + phoneEntryName(computer, QStringLiteral("не выбран")));
    const QString directory = shown.chosenFolder ? jsonMemberText(*shown.chosenFolder, "directory") : QString();
    addLine(content, QStringLiteral("Рабочая папка: ") + (directory.isEmpty() ? QStringLiteral("не выбрана") : directory));
    addLine(content, QStringLiteral("Чат: ") + remoteChatTitle(view, shown.selectionMatches));
    const QString phase = jsonMemberText(view, "phase");
    addLine(content, phase.isEmpty() ? QStringLiteral("Нет связи") : phase);

    // Decided once per drawing. A model change needs a computer that is online, not busy and
    // offering relay_model_selection, and neither a task nor a switch under way on this device.
    const bool modelsOpen = !model.switching() && !model.sending() && !jsonMemberTrue(view, "busy") &&
                            jsonMemberTrue(view, "online") && jsonMemberTrue(view, "relay_model_selection");
    content.addWidget(new ModelControls(ModelControlsModel(
        jsonMemberAs<JsonArray>(view, "models").value_or(JsonArray()), jsonMemberAs<QString>(view, "model"),
        jsonMemberAs<QString>(view, "effort"), modelsOpen,
        [this, redrawSheet](const QString &chosen, const std::optional<QString> &effort) {
            // A QCoro task starts running at the call and goes on after its handle is dropped.
            // What configureModel changes before its first suspension is therefore in the model
            // when the queued redraw reads it; the redraw doesn't wait for the computer's answer.
            // A missing effort is passed on as an empty string.
            QCoro::Task<> configuring = m_model->configureModel(chosen, effort.value_or(QString()));
            redrawSheet();
        })));

    const bool accessOffered = jsonMemberTrue(view, "full_access") && jsonMemberTrue(view, "relay_full_access");
    QCheckBox *access = styledSwitch(QStringLiteral("Дать полный доступ"));
    access->setObjectName(QStringLiteral("phone-details-full-access"));
    // With the access not offered the switch is drawn off and disabled, but the model keeps its
    // own fullAccess value.
    access->setChecked(model.fullAccess() && accessOffered);
    access->setEnabled(!model.sending() && !model.switching() && !jsonMemberTrue(view, "busy") && accessOffered);
    // Connected after setChecked on purpose: setting a checked state emits toggled, so connecting
    // earlier would make drawing a checked switch call setFullAccess and queue another redraw,
    // which would do the same again.
    connect(access, &QCheckBox::toggled, sheet, [this, redrawSheet](bool on) {
        m_model->setFullAccess(on);
        redrawSheet();
    });
    const QString accessLine = QStringLiteral("Для следующих поручений: файлы и сеть без подтверждения каждой команды. "
                                              "Уже начатая задача не изменится.");
    content.addWidget(subtitledToggle(access, resource_widgets::plainLine(accessLine, "muted")));

    const Json *quota = jsonMember(view, "quota");
    content.addWidget(new QuotaCard(QuotaCardModel(quota ? *quota : Json::object(), {}, m_link.clock())));

    addLine(content, QStringLiteral("Последние действия на этом компьютере"), "heading");
    // Counts the lines added, not the jobs passed over, so jobs of other computers don't use up
    // the limit. With 12 jobs of which the first 5 belong elsewhere, the remaining 7 are listed.
    int listed = 0;
    for (const Json &job : model.jobs()) {
        if (listed == jobsShown)
            break;
        if (jsonMemberAs<QString>(job, "host_id") != model.host())
            continue;
        addLine(content, PhoneControlsModel::jobLine(job))->setObjectName(QStringLiteral("phone-job"));
        ++listed;
    }
    for (const auto *text : {&model.status(), &model.connectionError()}) {
        if (*text)
            addLine(content, **text)->setProperty("skin", QStringLiteral("warning"));
    }
    if (QWidget *saved = savedTaskRow(sheet))
        content.addWidget(saved);
    if (model.otherDeviceNote())
        addLine(content, *model.otherDeviceNote());
}

// Offers the first saved task of the chosen computer, or returns null when there is none. The
// returned row has no parent yet; the caller's layout takes ownership of it.
QWidget *PhoneControls::savedTaskRow(QWidget *sheet)
{
    const PhoneControlsModel &model = *m_model;
    const JsonArray saved = model.host() ? model.wake().pendingFor(*model.host()) : JsonArray();
    if (saved.empty())
        return nullptr;
    const QString taskId = jsonMemberText(saved.front(), "id");
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    addLine(*column, QStringLiteral("Есть сохранённое поручение"));
    auto *actions = new QHBoxLayout;
    // Capturing by reference is fine here because this helper is called only before the function
    // returns. The `run` handlers outlive it, so they capture by value.
    const auto action = [&](const QString &text, std::function<void()> run) {
        QPushButton *button = styledButton(text, "text");
        button->setEnabled(!model.sending());
        connect(button, &QPushButton::clicked, sheet, std::move(run));
        actions->addWidget(button);
    };
    action(QStringLiteral("Посмотреть поручение"), [this, taskId, sheet] { showSavedTask(taskId, sheet); });
    action(QStringLiteral("Проверить доставку"), [this, taskId] { m_model->reconcileSavedTask(taskId); });
    action(QStringLiteral("Отменить ожидание"), [this, taskId] { m_model->cancelSavedTask(taskId); });
    actions->addStretch();
    column->addLayout(actions);
    return row;
}

// The parameters are taken by value because the coroutine outlives the click that started it: the
// id is copied into its frame, and the QPointer turns null if the sheet is deleted during the
// wait.
QCoro::Task<> PhoneControls::showSavedTask(QString taskId, QPointer<QWidget> sheet)
{
    // `this` may also be destroyed during the wait, so it is tested before any member is used. The
    // visibility test after the wait covers a sheet that is closed but not yet deleted.
    const QPointer<PhoneControls> alive(this);
    QCoro::Task<std::optional<QString>> reading = m_model->savedTaskText(taskId);
    const std::optional<QString> text = co_await std::move(reading);
    // A sheet closed meanwhile takes the request with it.
    if (!alive || !sheet || !sheet->isVisible() || !text)
        co_return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Сохранённое поручение"));
    box->setText(*text);
    // The saved text is the user's own, so it is shown literally; automatic detection could render
    // parts of it as markup.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addButton(QStringLiteral("Закрыть"), QMessageBox::AcceptRole);
    // open() returns at once instead of running a nested event loop as exec() would; the box
    // deletes itself when closed.
    box->open();
}

} // namespace brevanta
