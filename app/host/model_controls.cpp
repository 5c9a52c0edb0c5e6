#include "app/host/model_controls.h"

#include "app/host/elided_combo_box.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace brevanta {

namespace {

// Pixel size of the note's small type; the body text is 14.
constexpr int notePixelSize = 12;
// Characters a dropdown keeps room for; longer names are cut with an ellipsis.
constexpr int shownCharacters = 16;

QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QComboBox *dropdown()
{
    auto *box = new ElidedComboBox;
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(shownCharacters);
    return box;
}

// A dropdown's label above it, named as its buddy for keyboard users and screen readers.
QWidget *field(const QString &label, QComboBox *box)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *caption = plainLabel(label);
    caption->setBuddy(box);
    layout->addWidget(caption);
    layout->addWidget(box);
    return holder;
}

void fill(QComboBox *box, const QList<ModelControlsModel::Item> &items, const std::optional<QString> &current, bool enabled)
{
    const QSignalBlocker quiet(box);
    box->clear();
    for (const ModelControlsModel::Item &item : items)
        box->addItem(item.label, item.value);
    box->setCurrentIndex(current ? box->findData(*current) : -1);
    box->setEnabled(enabled);
}

} // namespace

ModelControls::ModelControls(ModelControlsModel model, QWidget *parent)
    : QWidget(parent)
    , m_model(std::make_shared<ModelControlsModel>(std::move(model)))
    , m_modelBox(dropdown())
    , m_effortBox(dropdown())
    , m_emptyNotice(plainLabel(QString()))
{
    QLabel *note = plainLabel(ModelControlsModel::note);
    note->setProperty("role", QStringLiteral("muted"));
    QFont small = note->font();
    small.setPixelSize(notePixelSize);
    note->setFont(small);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(field(ModelControlsModel::modelLabel, m_modelBox));
    layout->addWidget(field(ModelControlsModel::effortLabelText, m_effortBox));
    layout->addWidget(note);
    layout->addWidget(m_emptyNotice);

    connect(m_modelBox, &QComboBox::activated, this, &ModelControls::chooseModel);
    connect(m_effortBox, &QComboBox::activated, this, &ModelControls::chooseEffort);
    sync();
}

void ModelControls::setModel(ModelControlsModel model)
{
    m_model = std::make_shared<ModelControlsModel>(std::move(model));
    sync();
}

void ModelControls::sync()
{
    fill(m_modelBox, m_model->modelItems(), m_model->currentModel(), m_model->modelEnabled());
    fill(m_effortBox, m_model->effortItems(), m_model->currentEffort(), m_model->effortEnabled());
    const std::optional<QString> notice = m_model->emptyNotice();
    m_emptyNotice->setText(notice.value_or(QString()));
    m_emptyNotice->setVisible(notice.has_value());
}

void ModelControls::chooseModel(int index)
{
    const std::shared_ptr<ModelControlsModel> model = m_model;
    model->chooseModel(m_modelBox->itemData(index).toString());
    // The dropdowns show the model's choice: the new one once the caller hands it over, until
    // then, or after a refusal, the one given.
    sync();
}

void ModelControls::chooseEffort(int index)
{
    const std::shared_ptr<ModelControlsModel> model = m_model;
    model->chooseEffort(m_effortBox->itemData(index).toString());
    sync();
}

} // namespace brevanta
