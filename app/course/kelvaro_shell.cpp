/*
 * Builds the course trainer's window and swaps the one page in its middle as the model's selection
 * changes. The model's changed() runs refresh(), which rewrites the texts and the navigation, then
 * lets showPage() keep, refresh or replace the page. A single navigation widget moves between the
 * side column and the drawer with the window's width, and its parent is the only record of where
 * it stands. Pages are made only while the shell is visible, and they get its font and palette by
 * hand.
 */
#include "app/course/kelvaro_shell.h"

#include "app/course/course.h"
#include "app/course/course_dashboard.h"
#include "app/course/course_dialogs.h"
#include "app/course/course_navigation.h"
#include "app/course/course_widgets.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/course/lesson_page.h"
#include "app/course/lesson_page_model.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int topBarHeight = 76;

// The button is made without a parent; the layout of the top bar gives it one when it is added.
QToolButton *iconButton(Glyph glyph, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setIcon(glyphIcon(glyph, button));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The course, the progress and the clock are kept by reference, so they must outlive the shell.
// The bars, the side column and the drawer must all exist before placeNavigation() and refresh()
// run, since both use them without a null check.
KelvaroShell::KelvaroShell(const Course &course, ProgressController &progress, ExerciseFactory exercises, Clock &clock,
                           QWidget *parent)
    : QWidget(parent)
    , m_model(new KelvaroShellModel(course, progress, this))
    , m_exercises(std::move(exercises))
    , m_clock(clock)
{
    // Has no owner until placeNavigation() at the end of the constructor puts it into the side
    // column or the drawer.
    m_navigation = new CourseNavigation(*m_model);
    connect(m_navigation, &CourseNavigation::entryChosen, this, &KelvaroShell::closeDrawer);
    connect(m_navigation, &CourseNavigation::libraryRequested, this, &KelvaroShell::library);

    m_side = new QWidget;
    auto *sideLayout = new QVBoxLayout(m_side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    auto *main = new QWidget;
    // The window may shrink past the side column at once: the navigation then moves into the drawer.
    main->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(buildTopBar());
    mainLayout->addWidget(buildBanner());
    m_pageSlot = new QVBoxLayout;
    mainLayout->addLayout(m_pageSlot, 1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_side);
    layout->addWidget(main, 1);

    // The drawer is a child of the shell but stands in no layout, so it can lie over the page. Its
    // geometry is therefore set by hand in resizeEvent() and openDrawer().
    m_drawer = new QFrame(this);
    m_drawer->setProperty("variant", "panel");
    m_drawer->setAutoFillBackground(true);
    m_drawer->setBackgroundRole(QPalette::AlternateBase);
    // The constructor installs the layout on the drawer; placeNavigation() reaches it through
    // layout().
    new QVBoxLayout(m_drawer);
    m_drawer->layout()->setContentsMargins(0, 0, 0, 0);
    m_drawer->hide();

    connect(m_model, &KelvaroShellModel::changed, this, &KelvaroShell::refresh);
    placeNavigation();
    // Called by hand because the model has not signalled yet. The shell is still hidden, so this
    // fills in the texts only; the first page comes from showEvent().
    refresh();
}

KelvaroShell::~KelvaroShell() = default;

QWidget *KelvaroShell::buildTopBar()
{
    auto *bar = new QFrame;
    bar->setProperty("variant", "titlebar");
    bar->setFixedHeight(topBarHeight);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    m_drawerButton = iconButton(Glyph::Menu, KelvaroShellModel::routeTooltip);
    connect(m_drawerButton, &QToolButton::clicked, this, &KelvaroShell::openDrawer);
    layout->addWidget(m_drawerButton);
    m_title = plainLabel();
    m_title->setWordWrap(false);
    m_title->setProperty("role", "heading");
    layout->addWidget(m_title, 1);
    m_saveState = plainLabel();
    m_saveState->setWordWrap(false);
    m_saveState->setProperty("role", "muted");
    layout->addWidget(m_saveState);

    QToolButton *menuButton = iconButton(Glyph::MoreHorizontal, KelvaroShellModel::menuTooltip);
    // setMenu() does not take the menu over, so the button is made its parent to have it deleted.
    auto *menu = new QMenu(menuButton);
    menu->addAction(KelvaroShellModel::exportLabel, this, &KelvaroShell::exportProgress);
    menu->addAction(KelvaroShellModel::importLabel, this, &KelvaroShell::importProgress);
    menu->addAction(KelvaroShellModel::aboutLabel, this, &KelvaroShell::about);
    menuButton->setMenu(menu);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(menuButton);
    return bar;
}

// Shown while the model reports a save error. Its button runs the same export as the menu, which
// reads the progress held in memory, so the learner can still copy it out when saving has failed.
QWidget *KelvaroShell::buildBanner()
{
    auto *content = new QWidget;
    auto *layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_bannerText = plainLabel();
    m_bannerText->setProperty("role", "error");
    layout->addWidget(m_bannerText, 1);
    QPushButton *copy = action(KelvaroShellModel::copyProgressLabel, [this] { exportProgress(); }, Glyph::Copy);
    layout->addWidget(copy);
    m_banner = new Panel(content, DefaultLook::warmWarning, 12);
    m_banner->setContentsMargins(16, 8, 16, 0);
    return m_banner;
}

// Tells where the navigation is placed, not whether the drawer is open.
bool KelvaroShell::navigationInDrawer() const
{
    return m_navigation->parentWidget() == m_drawer;
}

LessonPage *KelvaroShell::lessonPage() const
{
    return m_lessonPage;
}

CourseDashboard *KelvaroShell::dashboard() const
{
    return m_dashboard;
}

void KelvaroShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeNavigation();
    // The text is hidden at 600 pixels and shown from 601.
    m_saveState->setVisible(KelvaroShellModel::showsSaveState(event->size().width()));
    m_drawer->setGeometry(0, 0, CourseNavigation::width, event->size().height());
}

// At 980 pixels the navigation goes to the side column, at 979 into the drawer. Most resizes do
// not cross that border and leave at the parent check, so the widget is not laid out anew each
// time.
void KelvaroShell::placeNavigation()
{
    const bool side = KelvaroShellModel::sideNavigation(width());
    m_drawerButton->setVisible(!side);
    m_side->setVisible(side);
    QWidget *holder = side ? m_side : static_cast<QWidget *>(m_drawer);
    if (m_navigation->parentWidget() == holder)
        return;
    holder->layout()->addWidget(m_navigation);
    // A change of parent hides a widget, so it has to be shown again.
    m_navigation->show();
    if (side)
        m_drawer->hide();
}

void KelvaroShell::openDrawer()
{
    m_drawer->setGeometry(0, 0, CourseNavigation::width, height());
    m_drawer->show();
    m_drawer->raise();
}

// Also runs when an entry is chosen in the side column, where hiding the hidden drawer does
// nothing.
void KelvaroShell::closeDrawer()
{
    m_drawer->hide();
}

void KelvaroShell::refresh()
{
    m_title->setText(m_model->title());
    m_saveState->setText(m_model->saveState());
    const std::optional<QString> banner = m_model->banner();
    m_banner->setVisible(banner.has_value());
    m_bannerText->setText(banner.value_or(QString()));
    m_navigation->refresh();
    // Pages are made once the shell stands in its frame, so that they take its style.
    if (isVisible())
        showPage();
}

// Changes that came while the shell was hidden are caught up here, because showPage() compares the
// page's identity again.
void KelvaroShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showPage();
}

// The identity joins the selection and the number of imports: "-1-0" is the first dashboard, "2-0"
// the third lesson. With the same identity the page stays and only refreshes itself; a lesson's
// failure label has nothing to refresh.
void KelvaroShell::showPage()
{
    const QString identity = m_model->pageIdentity();
    if (m_page && identity == m_pageIdentity) {
        if (m_lessonPage)
            m_lessonPage->refresh();
        else if (m_dashboard)
            m_dashboard->refreshCards();
        return;
    }
    // Later: the page may hold the button whose click got here.
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    // The old page lives on until the event loop deletes it, so these pointers would not clear
    // themselves in time and would still name it.
    m_lessonPage = nullptr;
    m_dashboard = nullptr;
    m_pageIdentity = identity;
    m_page = m_model->selected() < 0 ? makeDashboard() : makeLessonPage();
    m_pageSlot->addWidget(m_page);
    takeFrameLook();
    m_page->show();
}

void KelvaroShell::takeFrameLook()
{
    // A widget added after the frame laid its theme on does not inherit its font and colours.
    if (m_page) {
        m_page->setFont(font());
        m_page->setPalette(palette());
    }
}

void KelvaroShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Setting the page's font sends the event to the page and not back to the shell, so this does
    // not loop.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        takeFrameLook();
}

QWidget *KelvaroShell::makeDashboard()
{
    m_dashboard = new CourseDashboard(*m_model);
    return centredScroll(m_dashboard, 24);
}

// A Failure while the lesson is read or its page built becomes a centred message in the page's
// place, and m_lessonPage stays null. The rest of the shell keeps working, and the message stays
// until the identity changes.
QWidget *KelvaroShell::makeLessonPage()
{
    const int index = m_model->selected();
    try {
        // The lesson's own button for going on ends here: next() changes the selection, changed()
        // reaches showPage(), and the page is replaced while its click is still being handled.
        auto *model = new LessonPageModel(m_model->lesson(index), index, m_model->progress(), [this] { m_model->next(); });
        m_lessonPage = new LessonPage(model, m_exercises, m_clock);
        return m_lessonPage;
    } catch (const Failure &failure) {
        auto *label = plainLabel(failure.message());
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
}

// The dialog gets the text as it is now. open() returns at once, so the caller receives a dialog
// that is still showing.
ExportDialog *KelvaroShell::exportProgress()
{
    auto *dialog = new ExportDialog(m_model->exportJson(), m_clock, this);
    dialog->open();
    return dialog;
}

ImportDialog *KelvaroShell::importProgress()
{
    auto *dialog = new ImportDialog(*m_model, this);
    dialog->open();
    return dialog;
}

LibraryDialog *KelvaroShell::library()
{
    auto *dialog = new LibraryDialog(*m_model, this);
    dialog->open();
    return dialog;
}

QMessageBox *KelvaroShell::about()
{
    auto *box = new QMessageBox(this);
    // The box deletes itself when closed, so the returned pointer must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(KelvaroShellModel::aboutLabel);
    // Plain text keeps the course's version from being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(KelvaroShellModel::aboutName + QStringLiteral("\n") + m_model->aboutVersion());
    box->setInformativeText(KelvaroShellModel::aboutText);
    box->setStandardButtons(QMessageBox::Close);
    box->open();
    return box;
}

} // namespace brevanta
