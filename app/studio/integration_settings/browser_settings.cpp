/*
 * Builds the browser page's widgets once and afterwards repaints them from its model. User input
 * goes to the model through Qt signals; the model answers with its changed signal, and redraw then
 * copies its state back into the controls. When the model needs a dialog, it uses three callbacks
 * installed by the constructor: one confirms a review, two show page text and a picture. Cards for
 * unknown navigations and tabs are rebuilt only when their data or the busy flag changed. The
 * destructor closes the model before Qt deletes it with the page's other children.
 */
#include "app/studio/integration_settings/browser_settings.h"

#include "app/common/json_members.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace brevanta {

namespace {

using BrowserModel = BrowserSettingsModel;

// The button shows only an icon, so the tooltip doubles as its accessible name for screen readers.
// It is created without a parent; the layout it is added to hands it to that layout's widget.
QToolButton *browserButton(Glyph glyph, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setIcon(glyphIcon(glyph, button));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    return button;
}

// Returns a card without a parent and points `column` at the card's own layout, whatever it held
// before. The caller fills that layout and must add the frame to another one, which gives the
// frame its parent.
QFrame *browserCard(QVBoxLayout *&column)
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    frame->setMaximumWidth(720);
    column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    return frame;
}

} // namespace

// The model is made in the initializer list, and its constructor already starts a refresh, before
// the controls exist. Nothing is connected to it at that moment, so its early signals go unheard;
// the redraw at the end of this constructor makes up for them.
BrowserSettings::BrowserSettings(const QString &directory, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(new BrowserSettingsModel(directory, clock, this))
{
    m_model->setConfirmReview([this]() {
        return askYesNo(this, BrowserModel::reviewTitle, BrowserModel::reviewText, BrowserModel::reviewCancel, BrowserModel::reviewConfirm);
    });
    m_model->setShowText([this](QString text) { return showText(std::move(text)); });
    m_model->setShowImage([this](QByteArray image) { return showImage(std::move(image)); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    m_back = styledButton(QStringLiteral("←"), "text");
    m_back->setToolTip(QStringLiteral("Назад"));
    m_back->setAccessibleName(QStringLiteral("Назад"));
    // The page is built before it is put on a stack, so whether there is anything to go back to is
    // decided in showEvent.
    m_back->hide();
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (PageStack *stack = PageStack::of(this))
            stack->pop();
    });
    barLayout->addWidget(m_back);
    barLayout->addWidget(styledParagraph(BrowserModel::pageTitle, "heading"), 1);
    m_refresh = browserButton(Glyph::Refresh, BrowserModel::refreshTooltip);
    // The returned task is dropped: a QCoro task starts at the call and goes on without its owner.
    // The outcome reaches the page through the model's changed signal.
    connect(m_refresh, &QToolButton::clicked, m_model, [this] { m_model->refresh(); });
    barLayout->addWidget(m_refresh);
    layout->addWidget(bar);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(10);
    scroll->setWidget(content);

    column->addWidget(styledParagraph(BrowserModel::introduction, "muted"));
    m_progress = new QProgressBar;
    // An empty range makes QProgressBar show an endless busy animation instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    column->addWidget(m_progress);
    m_error = styledParagraph(QString(), "error");
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);
    m_notice = styledParagraph(QString());
    column->addWidget(m_notice);

    m_switch = styledSwitch(BrowserModel::switchLabel);
    // QCheckBox emits clicked for the user's presses but not for setChecked, so redraw can set the
    // switch without calling back into the model.
    connect(m_switch, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setEnabled(on); });
    column->addWidget(m_switch);
    column->addWidget(styledParagraph(BrowserModel::sitesLabel, "muted"));
    m_sites = new QPlainTextEdit;
    m_sites->setAccessibleName(BrowserModel::sitesLabel);
    m_sites->setPlaceholderText(BrowserModel::sitesHint);
    m_sites->setMaximumWidth(720);
    // Two to five lines.
    const int line = QFontMetrics(m_sites->font()).lineSpacing();
    // With a line spacing of 17 pixels the field is between 2 * 17 + 16 = 50 and 5 * 17 + 16 = 101
    // pixels high; longer lists scroll inside it.
    m_sites->setMinimumHeight(2 * line + 16);
    m_sites->setMaximumHeight(5 * line + 16);
    connect(m_sites, &QPlainTextEdit::textChanged, m_model, [this] { m_model->setSites(m_sites->toPlainText()); });
    column->addWidget(m_sites);
    column->addWidget(styledParagraph(BrowserModel::sitesNote, "muted"));
    m_save = styledButton(BrowserModel::saveLabel, "filled");
    connect(m_save, &QPushButton::clicked, m_model, [this] { m_model->save(); });
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_save);
    saveRow->addStretch();
    column->addLayout(saveRow);

    column->addWidget(styledParagraph(BrowserModel::addressLabel, "muted"));
    m_address = new QLineEdit;
    m_address->setAccessibleName(BrowserModel::addressLabel);
    m_address->setPlaceholderText(BrowserModel::addressHint);
    m_address->setMaximumWidth(720);
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // textEdited, unlike textChanged, stays silent when setText is called, so redraw needs no
    // signal blocker for this field.
    connect(m_address, &QLineEdit::textEdited, m_model, [this](const QString &text) { m_model->setAddress(text); });
    column->addWidget(m_address);
    m_open = styledButton(BrowserModel::openLabel, "outlined");
    m_open->setIcon(glyphIcon(Glyph::OpenInBrowser, m_open));
    connect(m_open, &QPushButton::clicked, m_model, [this] { m_model->open(); });
    auto *openRow = new QHBoxLayout;
    openRow->addWidget(m_open);
    openRow->addStretch();
    column->addLayout(openRow);

    m_unknownRows = new QVBoxLayout;
    column->addLayout(m_unknownRows);
    column->addWidget(styledParagraph(BrowserModel::tabsHeading, "heading"));
    m_noTabs = styledParagraph(BrowserModel::noTabsText, "muted");
    column->addWidget(m_noTabs);
    m_tabRows = new QVBoxLayout;
    column->addLayout(m_tabRows);
    column->addStretch();

    connect(m_model, &BrowserSettingsModel::changed, this, &BrowserSettings::redraw);
    redraw();
}

BrowserSettings::~BrowserSettings()
{
    // The model is a child and lives until QWidget's destructor deletes it. Closing it first keeps
    // its actions from emitting changed at a page being torn down.
    m_model->close();
}

void BrowserSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const PageStack *stack = PageStack::of(this);
    m_back->setVisible(stack && stack->canPop());
}

// Runs on every changed signal, so it must not set the model off again. A new notice alone touches
// no rows; busy going from false to true rebuilds both row groups with disabled buttons, and its
// return to false rebuilds them enabled.
void BrowserSettings::redraw()
{
    const BrowserModel &model = *m_model;
    const bool busy = model.busy();
    m_refresh->setEnabled(!busy);
    m_progress->setVisible(busy);
    m_error->setText(model.error().value_or(QString()));
    m_error->setVisible(model.error().has_value());
    m_notice->setText(model.notice().value_or(QString()));
    m_notice->setVisible(model.notice().has_value());

    m_switch->setChecked(model.enabled());
    for (QWidget *control : std::initializer_list<QWidget *>{m_switch, m_sites, m_address, m_save})
        control->setEnabled(model.canEditPolicy());
    m_open->setEnabled(model.canOpen());
    // setPlainText resets the cursor and the undo history, so the text is written only when it
    // differs; otherwise a redraw would disturb the user's typing. The blocker keeps textChanged
    // from sending the model its own text.
    if (m_sites->toPlainText() != model.sites()) {
        const QSignalBlocker quiet(m_sites);
        m_sites->setPlainText(model.sites());
    }
    if (m_address->text() != model.address())
        m_address->setText(model.address());
    // The rows' buttons follow the busy flag; they are rebuilt with it.
    const bool rebuild = busy != m_drawnBusy;
    m_drawnBusy = busy;
    redrawUnknown(rebuild);
    redrawTabs(rebuild);
}

void BrowserSettings::redrawUnknown(bool rebuild)
{
    const QStringList &unknown = m_model->unknown();
    if (unknown == m_drawnUnknown && !rebuild)
        return;
    m_drawnUnknown = unknown;
    // A press on a row's button can lead here before its clicked signal has ended: the model's run
    // sets busy and emits changed at once, so the cards being cleared may include the pressed
    // button. The same holds for the tab rows.
    clearLayout(m_unknownRows);
    for (const QString &id : unknown) {
        QVBoxLayout *column = nullptr;
        QFrame *frame = browserCard(column);
        column->addWidget(styledParagraph(BrowserModel::unknownTitle, "heading"));
        column->addWidget(styledParagraph(BrowserModel::unknownNote, "muted"));
        QPushButton *review = styledButton(BrowserModel::reviewLabel, "outlined");
        review->setEnabled(!m_model->busy());
        // The id is captured by value, since a later refresh replaces the model's list.
        connect(review, &QPushButton::clicked, m_model, [this, id] { m_model->review(id); });
        auto *row = new QHBoxLayout;
        row->addWidget(review);
        row->addStretch();
        column->addLayout(row);
        m_unknownRows->addWidget(frame);
    }
}

void BrowserSettings::redrawTabs(bool rebuild)
{
    const Json tabs = m_model->tabs();
    // Set before the early return, so the empty-list text is right even when the rows are left
    // alone.
    m_noTabs->setVisible(tabs.empty());
    if (tabs == m_drawnTabs && !rebuild)
        return;
    m_drawnTabs = tabs;
    clearLayout(m_tabRows);
    for (const Json &tab : tabs) {
        // The model rejects a listing in which a tab has no tab_id, but it does not check origin:
        // a tab without one gets a blank first line.
        const QString id = jsonMemberTextForm(tab, "tab_id").value_or(QString());
        QVBoxLayout *column = nullptr;
        QFrame *frame = browserCard(column);
        auto *row = new QHBoxLayout;
        auto *names = new QVBoxLayout;
        names->setSpacing(0);
        names->addWidget(styledParagraph(jsonMemberTextForm(tab, "origin").value_or(QString())));
        names->addWidget(styledParagraph(BrowserModel::untrustedNote, "muted"));
        row->addLayout(names, 1);
        // Pairs each icon and tooltip with a model method taking the tab's id, so a further button
        // needs one more entry with that signature.
        const std::tuple<Glyph, QString, QCoro::Task<> (BrowserModel::*)(QString)> buttons[] = {
            {Glyph::Article, BrowserModel::readTooltip, &BrowserModel::read},
            {Glyph::Camera, BrowserModel::shotTooltip, &BrowserModel::shot},
            {Glyph::Close, BrowserModel::closeTooltip, &BrowserModel::closeTab}};
        for (const auto &[glyph, tooltip, action] : buttons) {
            QToolButton *button = browserButton(glyph, tooltip);
            button->setEnabled(!m_model->busy());
            // The init capture copies the method pointer out of `buttons`, which is gone by the
            // time of a click.
            connect(button, &QToolButton::clicked, m_model, [this, id, action = action] { (m_model->*action)(id); });
            row->addWidget(button);
        }
        column->addLayout(row);
        m_tabRows->addWidget(frame);
    }
}

// Not a coroutine itself: it builds the view and passes on showContent's task. The model awaits
// that task and stays busy until it ends.
QCoro::Task<> BrowserSettings::showText(QString text)
{
    // QPlainTextEdit takes its constructor argument as plain text, so markup in a site's text
    // appears as characters and is not rendered.
    auto *view = new QPlainTextEdit(text);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return showContent(this, BrowserModel::textTitle, view, BrowserModel::closeLabel);
}

QCoro::Task<> BrowserSettings::showImage(QByteArray image)
{
    QPixmap picture;
    // The image format is found from the bytes. If they cannot be decoded, the pixmap stays null
    // and the dialog opens with an empty label.
    picture.loadFromData(image);
    auto *label = new QLabel;
    label->setPixmap(picture);
    label->setAlignment(Qt::AlignCenter);
    auto *scroll = new QScrollArea;
    scroll->setWidget(label);
    // The label may grow to the viewport, which centres a small picture, but it does not shrink
    // below the pixmap's size, so a large one scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    return showContent(this, BrowserModel::shotTitle, scroll, BrowserModel::closeLabel);
}

BrowserSettingsLink::BrowserSettingsLink(QString directory, QWidget *parent)
    : SettingsLinkRow(Glyph::Globe, BrowserSettingsModel::pageTitle, BrowserSettingsModel::linkSubtitle, QString(), parent)
    , m_directory(std::move(directory))
{
}

// Each call builds a new page with its own model, on the default system clock, and so starts a new
// refresh. The page has no parent yet; the caller takes it over.
QWidget *BrowserSettingsLink::makePage() const
{
    return new BrowserSettings(m_directory);
}

} // namespace brevanta
