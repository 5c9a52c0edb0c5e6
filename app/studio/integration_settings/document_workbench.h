#pragma once

#include "app/integrations/document_workbench_model.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class DocumentBlockList;

// The "Документы" screen: the viewer pane and the tools pane side by side from 1000 pixels wide,
// as two tabs below that; the comparison and save dialogs; a notice at the bottom.
class DocumentWorkbench : public QWidget, public DocumentWorkbenchDialogs
{
    Q_OBJECT

public:
    static constexpr int panesWidth = 1000;
    static constexpr int toolsWidth = 360;

    DocumentWorkbench(std::shared_ptr<DocumentServices> services, bool canAsk, DocumentWorkbenchModel::Ask onAsk,
                      QWidget *parent = nullptr);

    DocumentWorkbenchModel *model() const { return m_model; }
    // True when the two panes stand side by side, false when they are tabs.
    bool sideBySide() const;

    QCoro::Task<> showComparison(QString title, JsonArray changes) override;
    QCoro::Task<bool> confirmSave(DocumentSaveConfirmation confirmation) override;
    void showNotice(const QString &text) override;
    void closeScreen() override;

signals:
    // A successful ask: whoever pushed the screen takes it away.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTitleBar();
    QWidget *buildViewer();
    QWidget *buildDocumentSection();
    QWidget *buildTools();
    QWidget *buildCalculation();
    QWidget *buildComposition();
    void arrangePanes();
    void sync();
    void syncResults();

    DocumentWorkbenchModel *m_model;
    QPushButton *m_open;
    QToolButton *m_refresh;
    QProgressBar *m_progress;
    QLabel *m_error;
    QStackedWidget *m_body;
    QWidget *m_sideBySide;
    QTabWidget *m_tabs;
    QWidget *m_viewer;
    QWidget *m_tools;

    QCheckBox *m_ocr;
    QLabel *m_ocrNote;
    QLabel *m_empty;
    QWidget *m_documentSection;
    QLabel *m_documentName;
    QPushButton *m_wholeDocument;
    QLabel *m_review;
    QLineEdit *m_search;
    QPushButton *m_compare;
    std::vector<QPushButton *> m_prompts;
    DocumentBlockList *m_blocks;

    QLabel *m_inputs;
    QComboBox *m_numberFormat;
    QLineEdit *m_expression;
    QPushButton *m_clear;
    QPushButton *m_compute;
    QLabel *m_calculation;
    QPlainTextEdit *m_resultText;
    QPlainTextEdit *m_table;
    QComboBox *m_format;
    QPushButton *m_composeButton;
    QVBoxLayout *m_results;
    QWidget *m_selected;
    QPushButton *m_sourcesToggle;
    QVBoxLayout *m_sources;
    QWidget *m_sourcesList;
    QPushButton *m_save;
    // What the result list shows now, so that it is rebuilt only when that changes.
    Json m_shownResults;

    QLabel *m_notice;
    QTimer m_noticeTimer;
};

} // namespace brevanta
