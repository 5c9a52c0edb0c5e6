/*
 * Draws the account card from AccountControlsModel and turns clicks into calls on it. attach()
 * ties the model's changed() to rebuild(), so a change drops the old widgets and build() reads the
 * model anew. Widgets therefore keep no state; the one thing the card remembers itself is whether
 * the code section is open. The model gets confirm() as a callback and awaits its answer before it
 * starts a switch or a browser login.
 */
#include "app/studio/network_pages/account_controls.h"

#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/desktop_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

const QString browserDialogText = QStringLiteral(
    "На выбранном компьютере откроется вход OpenAI. Выберите Google или другой аккаунт там, затем подтвердите "
    "выбранную подписку здесь, на телефоне. Код устройства не нужен. Чаты и файлы сохранятся.");
const QString switchDialogText = QStringLiteral(
    "На выбранном устройстве завершится текущий вход Codex. Чаты и файлы сохранятся. Затем выберите нужную "
    "подписку на странице OpenAI и подтвердите аккаунт здесь.");

QPushButton *addButton(QLayout &row, const QString &label, const char *variant, bool enabled, std::function<void()> pressed)
{
    QPushButton *button = styledButton(label, variant);
    // A snapshot of the model at build time: the button keeps it until the next rebuild replaces
    // the button.
    button->setEnabled(enabled);
    // The button is also the context object, so the connection ends when the button is deleted.
    QObject::connect(button, &QPushButton::clicked, button, std::move(pressed));
    row.addWidget(button);
    return button;
}

} // namespace

AccountControls::AccountControls(NetworkLink &link, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(std::make_unique<AccountControlsModel>(link, [this](QString action) { return confirm(action); }))
{
    attach();
}

// Only this card hands the model a way to open an address here; a remote login opens its page on
// the chosen host instead.
AccountControls::AccountControls(KelvaroController &controller, Clock &clock, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(std::make_unique<AccountControlsModel>(
          controller, clock, [this](QString action) { return confirm(action); },
          [](QString address) { return DesktopPlatform::openUrl(address); }))
{
    attach();
}

void AccountControls::attach()
{
    // The model began its first refresh in its own constructor, before this connection existed.
    // The direct rebuild() below draws whatever it holds by now, and later changes come through
    // the signal.
    connect(m_model.get(), &AccountControlsModel::changed, this, &AccountControls::rebuild);
    rebuild();
}

QCoro::Task<bool> AccountControls::confirm(QString action)
{
    // Both texts can appear on a remote card: its main button sends account_browser, the button in
    // the code section account_switch. The local card sends account_switch alone of the two.
    const QString text = action == QLatin1String("account_browser") ? browserDialogText : switchDialogText;
    QCoro::Task<bool> asking = askYesNo(this, AccountControlsModel::dialogTitle, text, AccountControlsModel::dialogNo,
                                        AccountControlsModel::dialogYes);
    co_return co_await std::move(asking);
}

void AccountControls::build(QVBoxLayout &content)
{
    AccountControlsModel &model = *m_model;
    // The handlers run long after this call, so they hold the model's pointer by value; the card
    // owns the model.
    AccountControlsModel *target = m_model.get();
    content.addWidget(styledParagraph(AccountControlsModel::title, "heading"));
    content.addWidget(styledParagraph(AccountControlsModel::subtitle, "muted"));
    if (model.remote()) {
        content.addWidget(styledParagraph(AccountControlsModel::hostLabel));
        auto *choice = new QComboBox;
        choice->setAccessibleName(AccountControlsModel::hostLabel);
        for (const AccountControlsModel::Host &host : model.hosts()) {
            choice->addItem(host.name, host.id);
            // While the model has chosen no host, the box still shows its first entry, because Qt
            // makes the first item added the current one.
            if (model.chosenHost() == host.id)
                choice->setCurrentIndex(choice->count() - 1);
        }
        choice->setEnabled(model.hostChoiceEnabled());
        // activated comes from a choice by the user, not from setCurrentIndex(), so redrawing the
        // card does not choose a host again.
        connect(choice, &QComboBox::activated, choice,
                [target, choice](int index) { target->chooseHost(choice->itemData(index).toString()); });
        content.addWidget(choice);
    }
    QLabel *line = styledParagraph(model.accountLine());
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content.addWidget(line);
    for (const QString &note : model.notes())
        content.addWidget(styledParagraph(note, "muted"));
    if (model.offersBrowserLogin()) {
        content.addWidget(styledParagraph(AccountControlsModel::localBrowserNote));
        auto *row = new QHBoxLayout;
        addButton(*row, AccountControlsModel::openBrowserLabel, "outlined", !model.busy(), [target] { target->openLogin(); });
        row->addStretch();
        content.addLayout(row);
    }
    // The expiry is checked when the card is drawn, so a code that runs out stays visible until
    // the next changed().
    if (const std::optional<QString> code = model.deviceCode())
        buildDeviceCode(content, *code);
    if (model.error())
        content.addWidget(styledParagraph(*model.error(), "error"));
    if (const std::optional<QString> waiting = model.pendingLine())
        content.addWidget(styledParagraph(*waiting));
    if (model.remote()) {
        auto *toggle = new QToolButton;
        toggle->setText(AccountControlsModel::codeSectionTitle);
        toggle->setCheckable(true);
        // Set before toggled is connected. The other way round, restoring an open section would
        // emit the signal inside build() and start another rebuild from within this one.
        toggle->setChecked(m_codeSectionOpen);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(m_codeSectionOpen ? Qt::DownArrow : Qt::RightArrow);
        connect(toggle, &QToolButton::toggled, this, [this](bool open) {
            // Kept in the card because the rebuild deletes this toggle, and the new one takes its
            // checked state and arrow from the flag.
            m_codeSectionOpen = open;
            rebuild();
        });
        content.addWidget(toggle);
        if (m_codeSectionOpen) {
            content.addWidget(styledParagraph(AccountControlsModel::codeSectionText, "muted"));
            auto *row = new QHBoxLayout;
            // Sends account_switch, the login by device code, where the main button of a remote
            // card sends account_browser.
            addButton(*row, AccountControlsModel::phoneCodeLabel, "outlined", model.phoneCodeEnabled(),
                      [target] { target->act(QStringLiteral("account_switch")); });
            row->addStretch();
            content.addLayout(row);
        }
    }
    buildButtons(content);
}

void AccountControls::buildDeviceCode(QVBoxLayout &content, const QString &code)
{
    content.addWidget(styledParagraph(AccountControlsModel::codeStepOne));
    QLabel *shown = styledParagraph(code, "display");
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content.addWidget(shown);
    auto *row = new QHBoxLayout;
    // This platform offers no page to open the code with.
    addButton(*row, AccountControlsModel::openCodePageLabel, "outlined", false, [] {});
    // The code is copied into the handler, as the parameter is a reference that need not last
    // until the click.
    addButton(*row, AccountControlsModel::copyCodeLabel, "outlined", true, [code] { QApplication::clipboard()->setText(code); });
    row->addStretch();
    content.addLayout(row);
    content.addWidget(styledParagraph(AccountControlsModel::codeStepTwo));
}

void AccountControls::buildButtons(QVBoxLayout &content)
{
    AccountControlsModel &model = *m_model;
    AccountControlsModel *target = m_model.get();
    auto *row = new QHBoxLayout;
    addButton(*row, AccountControlsModel::switchLabel, "filled", model.switchEnabled(),
              [target] { target->act(target->switchAction()); });
    // Shown and enabled are separate questions: a running command greys this button out but does
    // not remove it.
    if (model.confirmShown())
        addButton(*row, AccountControlsModel::confirmLabel, "outlined", model.confirmEnabled(),
                  [target] { target->act(QStringLiteral("account_confirm")); });
    if (model.cancelShown())
        addButton(*row, AccountControlsModel::cancelLabel, "outlined", model.cancelEnabled(),
                  [target] { target->act(QStringLiteral("account_cancel")); });
    // Calls refresh() and not act(), so it can also look up the result of a command that is still
    // pending.
    addButton(*row, AccountControlsModel::checkLabel, "text", model.checkEnabled(), [target] { target->refresh(); });
    row->addStretch();
    content.addLayout(row);
}

} // namespace brevanta
