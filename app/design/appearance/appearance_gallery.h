#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QLabel;

namespace brevanta {

class AppearanceCard;
class AppearanceController;
class AppearancePreview;
class CardRowsLayout;

// How many palette cards stand in a row at an available width.
int appearanceCardsPerRow(int width);

// The screen on which the user picks one of the palettes: one tap applies it to the whole window
// and stores it; a live sample below the cards shows the palette's colour roles at work. It finds
// the controller of the frame it is shown in and holds none of its own.
class AppearanceGallery : public QWidget
{
    Q_OBJECT

public:
    explicit AppearanceGallery(QWidget *parent = nullptr);

    // The palette the sample shows, by its place among the palettes.
    int previewIndex() const { return m_previewIndex; }
    bool phonePreview() const { return m_phonePreview; }
    const std::vector<AppearanceCard *> &cards() const { return m_cards; }
    AppearancePreview *preview() const { return m_preview; }
    int cardsPerRow() const;

    // Applies and stores the palette at `index`, or says why it could not.
    QCoro::Task<> choose(int index);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *introduction();
    QWidget *cardGrid();
    QWidget *previewChoice();
    // Finds the frame's controller and follows its notifications.
    void follow();
    // The theme changed (or was first seen): the sample and the check marks follow it.
    void dependenciesChanged();
    void setPhonePreview(bool phone);
    void showPreview();

    int m_previewIndex = 0;
    bool m_phonePreview = false;
    QPointer<AppearanceController> m_controller;
    QMetaObject::Connection m_following;
    std::vector<AppearanceCard *> m_cards;
    CardRowsLayout *m_grid = nullptr;
    QLabel *m_selectedName = nullptr;
    QLabel *m_selectedDescription = nullptr;
    AppearancePreview *m_preview = nullptr;
};

// The gallery as a page of its own under the title bar "Варианты оформления", opened from the
// phone layout's settings list.
struct AppearanceGalleryPage
{
    static constexpr const char *title = "Варианты оформления";
    // Pushes the page on the page stack `from` is in.
    static void open(QWidget *from);
};

} // namespace brevanta
