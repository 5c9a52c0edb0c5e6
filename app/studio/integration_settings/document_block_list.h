#pragma once

#include "app/integrations/document_workbench_model.h"

#include <QScrollArea>

#include <vector>

class QVBoxLayout;

namespace brevanta {

// The visible blocks of the open document. Rows are made only as far as the user scrolls, a
// batch at a time, so a document of many thousand blocks shows and filters at once.
class DocumentBlockList : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr std::size_t batch = 40;

    explicit DocumentBlockList(DocumentWorkbenchModel *model, QWidget *parent = nullptr);

    // Starts again from the top with the model's visible blocks.
    void refill();
    // Follows the busy state of the model.
    void setBusy(bool busy);
    std::size_t rowCount() const { return m_built; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMore();
    QWidget *row(std::size_t block);

    DocumentWorkbenchModel *m_model;
    QWidget *m_column;
    QVBoxLayout *m_rows;
    std::vector<std::size_t> m_visible;
    std::size_t m_built = 0;
    bool m_busy = false;
};

} // namespace brevanta
