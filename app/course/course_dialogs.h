#pragma once

#include "app/common/clock.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace brevanta {

class KelvaroShellModel;

// "Перенос прогресса": the progress as indented JSON, to be copied out by hand.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    ExportDialog(const QString &json, Clock &clock, QWidget *parent = nullptr);

    const QString &json() const { return m_json; }
    QLabel *copiedNotice() const { return m_copied; }
    void copyJson();

private:
    QString m_json;
    Clock &m_clock;
    QLabel *m_copied;
    OwnedTimer m_copiedTimer;
};

// "Восстановить прогресс": pasted JSON that replaces the progress once it parses.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    ImportDialog(KelvaroShellModel &model, QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QLabel *errorLine() const { return m_error; }
    void replaceProgress();

private:
    void limitField();

    KelvaroShellModel &m_model;
    QPlainTextEdit *m_field;
    QLabel *m_counter;
    QLabel *m_error;
};

// "Памятки Codex": the memo entries of the course and its sources, each opening on its own.
class LibraryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LibraryDialog(const KelvaroShellModel &model, QWidget *parent = nullptr);
};

} // namespace brevanta
