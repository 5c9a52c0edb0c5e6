/*
 * Builds the scrolling palette page and keeps its check marks and sample in step with the frame's
 * controller. A click on a card goes through choose() to the controller's apply(); the
 * controller's changed() then comes back to dependenciesChanged(), which marks the cards and moves
 * the sample. The controller is looked up when the page is shown, because the constructor runs
 * before the page has its place inside a frame. Cards, palettes and m_previewIndex share one
 * numbering, the order of appearancePalettes().
 */
#include "app/design/appearance/appearance_gallery.h"

#include "app/common/failures.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_card.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_preview.h"
#include "app/design/kit/card_rows_layout.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/snack_bar.h"
#include "app/design/kit/styled_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace brevanta {

namespace {

constexpr int columnLimit = 1200;
constexpr int phoneSampleLimit = 390;
constexpr int cardGap = 10;
constexpr std::chrono::milliseconds noticeTime{4000};

const QString noScopeText = QStringLiteral("Откройте оформление через настройки приложения, чтобы применить тему.");
const QString notSavedText = QStringLiteral("Тема не сохранена. Проверьте доступ к папке приложения и попробуйте снова.");

QPushButton *deviceChip(const QString &label, Glyph icon)
{
    QPushButton *chip = styledButton(label, "outlined");
    chip->setCheckable(true);
    chip->setIcon(glyphIcon(icon, chip));
    return chip;
}

} // namespace

// The bounds are inclusive: 1050 gives five cards, 1049 gives three. The function itself is handed
// to the grid's layout, which needs it for the width it gets.
int appearanceCardsPerRow(int width)
{
    if (width >= 1050)
        return 5;
    if (width >= 600)
        return 3;
    if (width >= 340)
        return 2;
    return 1;
}

AppearanceGallery::AppearanceGallery(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("appearance-gallery-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(16, 16, 16, 24);
    auto *body = new QWidget;
    // With margins of 16 on each side, the column stops growing once the content is wider than
    // 1232 pixels, and is centred from there on.
    body->setMaximumWidth(columnLimit);
    centring->addWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(introduction());
    column->addWidget(cardGrid());
    m_selectedName = styledParagraph(QString(), "heading");
    m_selectedName->setObjectName(QStringLiteral("appearance-selected-name"));
    column->addWidget(m_selectedName);
    m_selectedDescription = styledParagraph(QString(), "muted");
    column->addWidget(m_selectedDescription);
    column->addWidget(previewChoice());
    m_preview = new AppearancePreview;
    column->addWidget(m_preview, 0, Qt::AlignHCenter);
    column->addWidget(styledParagraph(QStringLiteral("Сообщения ниже — пример. Выбранная тема уже действует в приложении; "
                                                     "переключение не отправляет запросы к ИИ."),
                                      "muted"));
    // Takes up spare height in a tall window, so the blocks above stay together at the top.
    column->addStretch();
    scroll->setWidget(content);
    // Both calls use widgets created above, so they must come after the column is filled. No
    // controller is known yet, so the sample starts with the first palette.
    setPhonePreview(false);
    showPreview();
}

QWidget *AppearanceGallery::introduction()
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(styledParagraph(QStringLiteral("Своя атмосфера"), "heading"));
    column->addWidget(styledParagraph(
        QStringLiteral("20 тем: 10 светлых и 10 тёмных. Нажмите на карточку, чтобы изменить оформление приложения.")));
    column->addWidget(styledParagraph(QStringLiteral("Одно нажатие применяет тему ко всему окну и сохраняет её на этом "
                                                     "устройстве. Двойное нажатие не требуется."),
                                      "muted"));
    return block;
}

QWidget *AppearanceGallery::cardGrid()
{
    auto *grid = new QWidget;
    m_grid = new CardRowsLayout(appearanceCardsPerRow, cardGap, grid);
    const auto palettes = appearancePalettes();
    for (size_t at = 0; at < palettes.size(); ++at) {
        // The card holds a reference into the palette array, which is static and so outlives it.
        auto *card = new AppearanceCard(palettes[at]);
        // `at` is captured by value, since the loop variable is gone by the time of a click.
        connect(card, &AppearanceCard::clicked, this, [this, at] { choose(int(at)); });
        m_grid->addWidget(card);
        m_cards.push_back(card);
    }
    return grid;
}

QWidget *AppearanceGallery::previewChoice()
{
    auto *row = new QWidget;
    auto *chips = new QHBoxLayout(row);
    chips->setContentsMargins(0, 0, 0, 0);
    // A button group is exclusive by default, so checking one chip unchecks the other. The ids
    // given below are what the handler compares: 1 is the phone.
    auto *devices = new QButtonGroup(row);
    QPushButton *computer = deviceChip(QStringLiteral("Компьютер"), Glyph::Desktop);
    QPushButton *phone = deviceChip(QStringLiteral("Телефон"), Glyph::Phone);
    devices->addButton(computer, 0);
    devices->addButton(phone, 1);
    // idClicked reports user clicks, not this call, so the constructor sets the matching desktop
    // sample itself.
    computer->setChecked(true);
    connect(devices, &QButtonGroup::idClicked, this, [this](int id) { setPhonePreview(id == 1); });
    chips->addWidget(computer);
    chips->addWidget(phone);
    chips->addStretch();
    return row;
}

int AppearanceGallery::cardsPerRow() const
{
    return m_grid->cardsPerRow();
}

void AppearanceGallery::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    follow();
}

void AppearanceGallery::follow()
{
    AppearanceController *controller = AppearanceScope::maybeOf(this);
    // Showing the page again under the same controller must not connect a second time. Outside any
    // frame both sides are null, and the page stays as built, with no card marked.
    if (controller == m_controller)
        return;
    // Without this, a controller followed earlier would go on updating the page.
    disconnect(m_following);
    m_controller = controller;
    if (controller)
        m_following = connect(controller, &AppearanceController::changed, this, &AppearanceGallery::dependenciesChanged);
    // changed() tells only of later changes, so the theme already in force is read here.
    dependenciesChanged();
}

void AppearanceGallery::dependenciesChanged()
{
    const std::optional<QString> theme = m_controller ? m_controller->theme() : std::nullopt;
    for (AppearanceCard *card : m_cards)
        card->setApplied(theme && card->palette().id == *theme);
    // With no theme applied the marks go but the sample stays where it was. The index is a pointer
    // difference, valid because the lookup returns an entry of the same array: the entry for
    // "pearl" gives 3.
    if (const AppearancePalette *applied = theme ? appearancePalette(*theme) : nullptr)
        m_previewIndex = int(applied - appearancePalettes().data());
    showPreview();
}

// `index` must be a place in appearancePalettes(), from 0 to 19.
QCoro::Task<> AppearanceGallery::choose(int index)
{
    // The page may be destroyed while the task is awaited; this pointer then turns null, which a
    // bare `this` cannot show.
    const QPointer<AppearanceGallery> self(this);
    AppearanceController *controller = AppearanceScope::maybeOf(this);
    if (!controller) {
        SnackBar::of(this).showNotice(noScopeText, noticeTime);
        co_return;
    }
    bool stored = true;
    try {
        QCoro::Task<> applying = controller->apply(appearancePalettes()[size_t(index)].id);
        co_await std::move(applying);
    } catch (const std::exception &) {
        stored = false;
    }
    // Must come before anything that uses `this`, the notice included.
    if (!self)
        co_return;
    if (!stored) {
        SnackBar::of(this).showNotice(notSavedText, noticeTime);
        co_return;
    }
    // Normally changed() has already moved the sample here. A disposed controller returns without
    // an error or a signal, and then only this moves it.
    m_previewIndex = index;
    showPreview();
}

void AppearanceGallery::setPhonePreview(bool phone)
{
    m_phonePreview = phone;
    // The phone sample is held to 390 pixels; the desktop one may fill the whole column.
    m_preview->setMaximumWidth(phone ? phoneSampleLimit : columnLimit);
    m_preview->setPhone(phone);
}

void AppearanceGallery::showPreview()
{
    const AppearancePalette &palette = appearancePalettes()[size_t(m_previewIndex)];
    m_selectedName->setText(palette.name);
    m_selectedDescription->setText(palette.description);
    m_preview->showPalette(palette);
}

void AppearanceGalleryPage::open(QWidget *from)
{
    // If `from` is not inside a page stack, nothing opens. The title is a narrow string with
    // Cyrillic letters, hence the conversion from UTF-8.
    if (PageStack *stack = PageStack::of(from))
        stack->push(new AppearanceGallery, QString::fromUtf8(title));
}

} // namespace brevanta
