/*
 * Draws the quota card from a QuotaCardModel, which supplies the finished texts and shares. The
 * title and the refresh button are built once, and everything between them is one body widget that
 * sync() rebuilds from scratch and swaps in. A press on refresh goes to the model, and new values
 * come back through setModel(), which may happen while that refresh is still on the stack.
 */
#include "app/studio/home/quota_card.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace brevanta {

namespace {

constexpr int cardSpacing = 18;
// Steps of a bar, fine enough for a share to a tenth of a percent.
constexpr int quotaBarSteps = 1000;

// Names come from the agent, so no text here is read as markup.
QLabel *quotaLine(const QString &text, const char *role = nullptr)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role)
        label->setProperty("role", QString::fromLatin1(role));
    return label;
}

QProgressBar *bar(double remaining)
{
    auto *bar = new QProgressBar;
    bar->setRange(0, quotaBarSteps);
    // The share is a fraction from 0 to 1: 0.4567 gives 456.7, rounded to step 457 of 1000.
    // QProgressBar ignores a value outside its range, so the range is set first.
    bar->setValue(qRound(remaining * quotaBarSteps));
    bar->setTextVisible(false);
    return bar;
}

QWidget *bucketView(const QuotaCardModel::Bucket &bucket)
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *name = quotaLine(bucket.name);
    // Works on a copy of the label's own font, so weight is the one thing that changes.
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    for (const QuotaCardModel::Window &window : bucket.windows) {
        layout->addWidget(quotaLine(window.line));
        layout->addWidget(bar(window.remaining));
        if (window.resets)
            layout->addWidget(quotaLine(*window.resets, "muted"));
    }
    if (bucket.missing)
        layout->addWidget(quotaLine(*bucket.missing, "muted"));
    return view;
}

} // namespace

QuotaCard::QuotaCard(QuotaCardModel model, QWidget *parent)
    : QWidget(parent)
    , m_model(std::make_shared<QuotaCardModel>(std::move(model)))
    , m_refresh(new QPushButton(QuotaCardModel::refreshLabel))
{
    m_refresh->setProperty("variant", QStringLiteral("text"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    connect(m_refresh, &QPushButton::clicked, this, &QuotaCard::refresh);

    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
    m_column->addWidget(new SectionTitle(QuotaCardModel::title));
    m_column->addWidget(m_refresh, 0, Qt::AlignLeft);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Panel(content, DefaultLook::white, cardSpacing));
    sync();
}

void QuotaCard::setModel(QuotaCardModel model)
{
    // Replaces the pointer instead of assigning into the old model, which may still be running its
    // refresh.
    m_model = std::make_shared<QuotaCardModel>(std::move(model));
    sync();
}

void QuotaCard::sync()
{
    QWidget *body = buildBody();
    if (m_body) {
        // replaceWidget() hands back the old layout item, which the caller must delete; the old
        // widget is not deleted with it, hence the second delete. Its lines and bars go with it as
        // children.
        delete m_column->replaceWidget(m_body, body);
        delete m_body;
    } else {
        // On the first call the column holds the title at 0 and the button at 1, so inserting at 1
        // puts the body between them and moves the button to 2.
        m_column->insertWidget(1, body);
    }
    // Shown now rather than at the next turn of the event loop, so the card never lags its model.
    body->show();
    m_body = body;
    m_refresh->setVisible(m_model->canRefresh());
}

QWidget *QuotaCard::buildBody() const
{
    // Created without a parent; the column adopts it when sync() places it there.
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    if (const std::optional<QString> empty = m_model->emptyText())
        layout->addWidget(quotaLine(*empty));
    for (const QuotaCardModel::Bucket &bucket : m_model->buckets())
        layout->addWidget(bucketView(bucket));
    if (const std::optional<QString> error = m_model->errorText())
        layout->addWidget(quotaLine(*error, "error"));
    if (const std::optional<QString> checked = m_model->checkedText())
        layout->addWidget(quotaLine(*checked, "muted"));
    return body;
}

void QuotaCard::refresh()
{
    // This local reference keeps the model alive until refresh() returns, even if setModel() has
    // dropped the member's reference by then.
    const std::shared_ptr<QuotaCardModel> model = m_model;
    model->refresh();
}

} // namespace brevanta
