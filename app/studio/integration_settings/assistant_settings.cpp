/*
 * Builds the assistant settings page as one column of cards around a single
 * AssistantSettingsModel. Clicks and edits call the model, and its changed() signal leads back to
 * redraw() here and to a rebuild of the connection card. redraw() updates the quota, the model
 * choice, the path field and the error line in place, so typed text and the unfolded manual
 * section survive a change. The account, updates and link widgets receive the controller or a path
 * directly and are not touched by redraw().
 */
#include "app/studio/integration_settings/assistant_settings.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/model_controls.h"
#include "app/studio/home/quota_card.h"
#include "app/studio/integration_settings/automation_settings.h"
#include "app/studio/integration_settings/browser_settings.h"
#include "app/studio/integration_settings/messaging_settings.h"
#include "app/studio/network_pages/account_controls.h"
#include "app/studio/updates/desktop_updates_card.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

using Model = AssistantSettingsModel;

// Returns a frame without a parent and hands its inner column back through the reference,
// overwriting whatever the caller's pointer held. The caller fills the column and adds the frame
// to the page, which then owns it.
QFrame *card(QVBoxLayout *&column)
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    return frame;
}

QuotaCardModel quotaOf(Model &model, Clock &clock)
{
    // Stays empty when the quota cannot be refreshed now, so the card model receives no action at
    // all. The lambda keeps a reference to the model, which must therefore outlive the card model.
    std::function<void()> refresh;
    if (model.canRefreshQuota())
        refresh = [&model] { model.refreshQuota(); };
    return QuotaCardModel(model.controller().state().quota, std::move(refresh), clock);
}

// Takes a fresh picture of the model list, the effective model and effort, and whether a choice is
// allowed. It does not follow later changes, so redraw() has to make a new one each time.
ModelControlsModel choiceOf(Model &model)
{
    const KelvaroController &controller = model.controller();
    return ModelControlsModel(controller.state().models, controller.effectiveModel(), controller.effectiveEffort(),
                              model.canChoose(), [&model](const QString &name, const std::optional<QString> &effort) {
                                  // The returned task is dropped here; a std::exception from the
                                  // action is caught inside the model and shown through
                                  // errorLine().
                                  model.chooseModel(name, effort);
                              });
}

} // namespace

AssistantConnectionCard::AssistantConnectionCard(AssistantSettingsModel &model, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(model)
{
    // The card listens to the model itself, so the page's redraw() does not need to refresh it.
    connect(&m_model, &AssistantSettingsModel::changed, this, &AssistantConnectionCard::rebuild);
    // The first build has to start from this constructor: while the base class is being
    // constructed, a virtual call would not yet reach the build() of this class.
    rebuild();
}

// The shows predicates decide whether a button exists, while the can predicates only decide
// whether it is enabled. Since the contents are made anew on a change, both are read once here and
// no button needs updating later.
void AssistantConnectionCard::build(QVBoxLayout &content)
{
    auto *status = new QHBoxLayout;
    status->setSpacing(12);
    status->addWidget(new GlyphLabel(m_model.connected() ? Glyph::CheckCircle : Glyph::LinkOff, 24));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addWidget(styledParagraph(m_model.statusTitle(), "heading"));
    lines->addWidget(styledParagraph(m_model.phase(), "muted"));
    status->addLayout(lines, 1);
    content.addLayout(status);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton *connectButton = styledButton(m_model.connectText(), "filled");
    connectButton->setIcon(glyphIcon(Glyph::Link, connectButton));
    connectButton->setEnabled(m_model.canConnect());
    // The model's methods return tasks that are dropped here. Failures come back as the page's
    // error line and progress as changed().
    connect(connectButton, &QPushButton::clicked, &m_model, [this] { m_model.connectAgent(); });
    buttons->addWidget(connectButton);
    if (m_model.showsSignIn()) {
        QPushButton *signIn = styledButton(m_model.signInText(), "outlined");
        signIn->setEnabled(m_model.canSignIn());
        connect(signIn, &QPushButton::clicked, &m_model, [this] { m_model.signIn(); });
        buttons->addWidget(signIn);
    }
    if (m_model.showsCheck()) {
        QPushButton *check = styledButton(Model::checkLabel, "outlined");
        check->setEnabled(m_model.canCheck());
        connect(check, &QPushButton::clicked, &m_model, [this] { m_model.check(); });
        buttons->addWidget(check);
    }
    if (m_model.showsDisconnect()) {
        QPushButton *disconnectButton = styledButton(Model::disconnectLabel, "text");
        disconnectButton->setEnabled(m_model.canDisconnect());
        connect(disconnectButton, &QPushButton::clicked, &m_model, [this] { m_model.disconnectAgent(); });
        buttons->addWidget(disconnectButton);
    }
    buttons->addStretch();
    content.addLayout(buttons);
    if (m_model.showsBusyNote())
        content.addWidget(styledParagraph(Model::busyNote, "muted"));
}

// The model is created first because the cards below read it while they are being built. It is a
// child of the page, and the empty opener makes it open addresses with the desktop platform.
AssistantSettings::AssistantSettings(KelvaroController &controller, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(new AssistantSettingsModel(controller, {}, this))
    , m_clock(clock)
{
    // Takes the parent of the controller's directory: /data/agent gives /data, so the links below
    // get /data/browser and /data/messaging. With a trailing slash QFileInfo would return the
    // directory itself and the two folders would land inside it.
    const QString data = QFileInfo(controller.state().directory).dir().path();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(12);
    column->addWidget(styledParagraph(Model::heading, "display"));
    column->addWidget(styledParagraph(Model::introduction, "muted"));

    m_quota = new QuotaCard(quotaOf(*m_model, clock));
    column->addWidget(m_quota);
    column->addWidget(new AccountControls(controller, clock));
    column->addWidget(new DesktopUpdatesCard(std::make_unique<DesktopUpdatesCardModel>(controller, false, clock)));

    QVBoxLayout *links = nullptr;
    QFrame *linkCard = card(links);
    // Replaces the 16 and 12 pixel margins set by card() with narrower ones for the link rows.
    links->setContentsMargins(4, 4, 4, 4);
    links->addWidget(new AutomationSettingsLink(controller, clock));
    links->addWidget(new BrowserSettingsLink(data + QStringLiteral("/browser")));
    links->addWidget(new MessagingSettingsLink(data + QStringLiteral("/messaging")));
    column->addWidget(linkCard);

    m_connection = new AssistantConnectionCard(*m_model);
    column->addWidget(m_connection);

    QVBoxLayout *choice = nullptr;
    QFrame *modelCard = card(choice);
    // The whole card is kept, not just its controls, so that redraw() can hide the frame together
    // with them.
    m_modelCard = modelCard;
    m_modelControls = new ModelControls(choiceOf(*m_model));
    choice->addWidget(m_modelControls);
    column->addWidget(modelCard);

    QVBoxLayout *manual = nullptr;
    QFrame *manualCard = card(manual);
    m_manualToggle = new QToolButton;
    m_manualToggle->setText(Model::manualTitle);
    m_manualToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_manualToggle->setAutoRaise(true);
    m_manualToggle->setCheckable(true);
    m_manualToggle->setIcon(glyphIcon(Glyph::ExpandMore, m_manualToggle));
    manual->addWidget(m_manualToggle);
    manual->addWidget(styledParagraph(Model::manualSubtitle, "muted"));
    m_manual = new QWidget;
    auto *unfolded = new QVBoxLayout(m_manual);
    unfolded->setContentsMargins(0, 8, 0, 0);
    unfolded->addWidget(styledParagraph(Model::pathLabel, "muted"));
    // The path is read from the model only once. Afterwards the field is the source and redraw()
    // never writes its text, so a change elsewhere cannot disturb the user's typing.
    m_path = new QLineEdit(m_model->binary());
    m_path->setAccessibleName(Model::pathLabel);
    m_path->setPlaceholderText(Model::pathHint);
    m_path->setMaximumWidth(560);
    // textEdited fires for user edits only, unlike textChanged, so setting the text from code
    // would not reach the model.
    connect(m_path, &QLineEdit::textEdited, m_model, [this](const QString &text) { m_model->setBinary(text); });
    unfolded->addWidget(m_path);
    m_install = styledButton(Model::installLabel, "outlined");
    m_install->setIcon(glyphIcon(Glyph::OpenInBrowser, m_install));
    connect(m_install, &QPushButton::clicked, m_model, [this] { m_model->openInstallation(); });
    auto *installRow = new QHBoxLayout;
    installRow->addWidget(m_install);
    installRow->addStretch();
    unfolded->addLayout(installRow);
    // Matches the unchecked toggle button. The handler below runs only on a change of the check
    // state, so the folded start has to be set by hand.
    m_manual->setVisible(false);
    manual->addWidget(m_manual);
    connect(m_manualToggle, &QToolButton::toggled, this, [this](bool open) {
        m_manual->setVisible(open);
        m_manualToggle->setIcon(glyphIcon(open ? Glyph::ExpandLess : Glyph::ExpandMore, m_manualToggle));
    });
    column->addWidget(manualCard);

    m_error = styledParagraph(QString(), "error");
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);
    column->addStretch();

    connect(m_model, &AssistantSettingsModel::changed, this, &AssistantSettings::redraw);
    // Nothing has been signalled yet, so the first call brings the visibility, the enabled state
    // and the error line in step with the model.
    redraw();
}

void AssistantSettings::redraw()
{
    // The quota and choice models are snapshots, so both are replaced on every change of the
    // assistant model.
    m_quota->setModel(quotaOf(*m_model, m_clock));
    m_modelCard->setVisible(m_model->showsModels());
    m_modelControls->setModel(choiceOf(*m_model));
    m_path->setEnabled(m_model->canChoose());
    const std::optional<QString> error = m_model->errorLine();
    m_error->setText(error.value_or(QString()));
    // Hiding the empty label also removes the column spacing it would otherwise take up.
    m_error->setVisible(error.has_value());
}

} // namespace brevanta
