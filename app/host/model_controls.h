#pragma once

#include "app/host/model_controls_model.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;

namespace brevanta {

// The "Модель" and "Уровень рассуждения" dropdowns, the note under them and, without models, the
// notice that stands for the list. Its logic is ModelControlsModel; the caller hands it a new
// model whenever the list, the choice or whether changes are allowed change.
class ModelControls : public QWidget
{
    Q_OBJECT

public:
    explicit ModelControls(ModelControlsModel model, QWidget *parent = nullptr);

    void setModel(ModelControlsModel model);

    QComboBox *modelBox() const { return m_modelBox; }
    QComboBox *effortBox() const { return m_effortBox; }
    QLabel *emptyNotice() const { return m_emptyNotice; }

private:
    void sync();
    void chooseModel(int index);
    void chooseEffort(int index);

    // Shared, so that a callback handing this widget a new model cannot free the one it runs in.
    std::shared_ptr<ModelControlsModel> m_model;
    QComboBox *m_modelBox;
    QComboBox *m_effortBox;
    QLabel *m_emptyNotice;
};

} // namespace brevanta
