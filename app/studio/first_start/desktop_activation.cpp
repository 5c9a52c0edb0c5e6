#include "app/studio/first_start/desktop_activation.h"

#include "app/design/kit/setup_page_frame.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int activationColumnWidth = 720;

} // namespace

DesktopActivation::DesktopActivation(KelvaroController &controller, DesktopActivationModel::Action finish,
                                     DesktopActivationModel::OpenAddress open, QWidget *parent)
    : QWidget(parent)
    , m_model(new DesktopActivationModel(controller, std::move(finish), std::move(open), this))
{
    setObjectName(QStringLiteral("desktop-activation"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(setupTitleBar(styledParagraph(DesktopActivationModel::title, "heading")));
    layout->addWidget(centredScrollingColumn(buildColumn(), activationColumnWidth), 1);
    connect(m_model, &DesktopActivationModel::changed, this, &DesktopActivation::redraw);
    redraw();
}

QWidget *DesktopActivation::buildColumn()
{
    using Model = DesktopActivationModel;
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    m_heading = styledParagraph(QString(), "display");
    layout->addWidget(m_heading);
    layout->addWidget(styledParagraph(Model::introduction));

    auto *statusRow = new QHBoxLayout;
    m_runningIcon = new GlyphLabel(Glyph::Check, 22);
    m_stoppedIcon = new GlyphLabel(Glyph::LinkOff, 22);
    m_status = styledParagraph(QString());
    // Against the first line of the status, which spaced body lines leave at the top of its box.
    statusRow->addWidget(m_runningIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_stoppedIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_status, 1);
    layout->addLayout(statusRow);
    m_notice = styledParagraph(Model::failureNotice, "error");
    layout->addWidget(m_notice);

    m_connect = styledButton(Model::connectLabel, "filled");
    m_connect->setObjectName(QStringLiteral("activation-connect"));
    connect(m_connect, &QPushButton::clicked, m_model, [this] { QCoro::Task<> running = m_model->connectAgent(); });
    m_signIn = styledButton(QString(), "filled");
    m_signIn->setObjectName(QStringLiteral("activation-sign-in"));
    connect(m_signIn, &QPushButton::clicked, m_model, [this] { QCoro::Task<> running = m_model->signIn(); });
    m_check = styledButton(Model::checkLabel, "outlined");
    m_check->setObjectName(QStringLiteral("activation-check"));
    connect(m_check, &QPushButton::clicked, m_model, [this] { QCoro::Task<> running = m_model->check(); });
    m_readyText = styledParagraph(Model::readyText);
    m_finish = styledButton(Model::finishLabel, "filled");
    m_finish->setObjectName(QStringLiteral("activation-finish"));
    connect(m_finish, &QPushButton::clicked, m_model, [this] { QCoro::Task<> running = m_model->finish(); });
    layout->addWidget(m_readyText);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    for (QPushButton *button : {m_connect, m_signIn, m_check, m_finish})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_error = styledParagraph(QString(), "error");
    m_error->setObjectName(QStringLiteral("activation-error"));
    layout->addWidget(m_error);
    layout->addWidget(buildHelp());
    layout->addStretch();
    return column;
}

QWidget *DesktopActivation::buildHelp()
{
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_helpToggle = styledButton(DesktopActivationModel::helpTitle, "text");
    m_helpToggle->setObjectName(QStringLiteral("activation-help"));
    m_helpToggle->setCheckable(true);
    m_helpToggle->setIcon(glyphIcon(Glyph::ExpandMore, m_helpToggle));
    layout->addWidget(m_helpToggle, 0, Qt::AlignLeft);
    m_helpBody = new QWidget;
    auto *body = new QVBoxLayout(m_helpBody);
    body->setContentsMargins(0, 0, 0, 0);
    m_help = styledParagraph(QString(), "muted");
    m_help->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->addWidget(m_help);
    body->addWidget(styledParagraph(DesktopActivationModel::helpNote, "muted"));
    m_helpBody->hide();
    layout->addWidget(m_helpBody);
    connect(m_helpToggle, &QPushButton::toggled, this, [this](bool open) {
        m_helpBody->setVisible(open);
        m_helpToggle->setIcon(glyphIcon(open ? Glyph::ExpandLess : Glyph::ExpandMore, m_helpToggle));
    });
    return section;
}

void DesktopActivation::redraw()
{
    using Actions = DesktopActivationModel::Actions;
    const Actions actions = m_model->actions();
    const bool busy = m_model->busy();
    m_heading->setText(m_model->heading());
    m_runningIcon->setVisible(m_model->running());
    m_stoppedIcon->setVisible(!m_model->running());
    m_status->setText(m_model->status());
    m_notice->setVisible(m_model->showsFailureNotice());

    m_connect->setVisible(actions == Actions::Connect);
    m_connect->setEnabled(m_model->connectEnabled());
    m_signIn->setVisible(actions == Actions::SignIn);
    m_signIn->setText(m_model->signInLabel());
    m_check->setVisible(actions == Actions::SignIn);
    m_readyText->setVisible(actions == Actions::Finish);
    m_finish->setVisible(actions == Actions::Finish);
    for (QPushButton *button : {m_signIn, m_check, m_finish})
        button->setEnabled(!busy);

    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
    m_help->setText(m_model->help());
}

} // namespace brevanta
