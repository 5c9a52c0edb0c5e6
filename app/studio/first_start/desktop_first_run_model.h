#pragma once

#include "app/studio/first_start/desktop_startup_store.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

// The logic of the first-run screen: a language step, then the use of this computer (the
// assistant, optionally with full access, or a remote control), handed to the entry point's
// submit callback. On success the screen stays busy until the entry point replaces it; on a
// failure it shows its own text and lets the user try again.
class DesktopFirstRunModel : public QObject
{
    Q_OBJECT

public:
    // Stores the choice; fails when storing failed.
    using Submit = std::function<QCoro::Task<>(DesktopStartupChoice)>;

    static const QString titleText;
    static const QString versionText;
    static const QString languageHeading;
    static const QString languageTitle;
    static const QString languageSubtitle;
    static const QString languageIntroduction;
    static const QString continueLabel;
    static const QString useHeading;
    static const QString assistantTitle;
    static const QString assistantSubtitle;
    static const QString controlTitle;
    static const QString controlSubtitle;
    static const QString controlNote;
    static const QString assistantNote;
    static const QString fullAccessTitle;
    static const QString fullAccessSubtitle;
    static const QString reserveNote;
    static const QString backLabel;
    static const QString failureText;

    explicit DesktopFirstRunModel(Submit submit, QObject *parent = nullptr);

    // 0: language, 1: use of this computer.
    int step() const { return m_step; }
    // The selected use: true for the remote control.
    bool control() const { return m_control; }
    bool fullAccess() const { return m_fullAccess; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    QString heading() const;
    QString submitLabel() const;

    void continueInRussian();
    // Back to the language step; the selection and the full-access flag stay.
    void back();
    void selectUse(bool control);
    void setFullAccess(bool fullAccess);
    QCoro::Task<> submit();

signals:
    void changed();

private:
    void setBusy(bool busy);

    Submit m_submit;
    int m_step = 0;
    bool m_control = false;
    bool m_fullAccess = false;
    bool m_busy = false;
    QString m_error;
};

} // namespace brevanta
