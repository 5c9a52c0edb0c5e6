#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace brevanta {

// A failure the user sees: its message is the Russian text a screen shows as it stands.
// Subsystems derive their own failures from it, so one guard can show them all.
class Failure : public std::exception
{
public:
    explicit Failure(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of the agent bridge.
class RpcFailure : public Failure
{
public:
    using Failure::Failure;
};

// A wait that reached its limit. Callers tell it apart from the other failures: an operation
// that timed out may still have happened.
class TimeoutFailure : public Failure
{
public:
    using Failure::Failure;
};

// A failure answered by the account relay; the message is the server's `detail`.
class RelayFailure : public Failure
{
public:
    RelayFailure(int status, QString detail);

    int status() const { return m_status; }
    const QString &detail() const { return message(); }

private:
    int m_status;
};

// Refused input or state, including malformed base64, UTF-8 and JSON.
class ValidationFailure : public Failure
{
public:
    using Failure::Failure;
};

// Refused because of what the application is doing (a turn running, a project switch, a power
// transition open) rather than because of the input; screens name the two kinds apart.
class StateRefusal : public ValidationFailure
{
public:
    using ValidationFailure::ValidationFailure;
};

// A command dispatch that did not pass. `uncertain` is true once the broker had admitted
// the command, so its outcome is unknown and it must not be run again.
class SecurityAdmissionFailure : public Failure
{
public:
    explicit SecurityAdmissionFailure(bool uncertain);

    bool uncertain() const { return m_uncertain; }

private:
    bool m_uncertain;
};

// The text to show for any exception: a Failure's message, else the exception's own description.
QString failureText(const std::exception &failure);

// What the controller's and the link's details, their screens' notices and a failed job's detail
// say of a failure: its text, behind a prefix naming the kind where the application refused the
// input or its state by itself. A relay's answer and every other failure show their text alone.
QString failureDescription(const std::exception &failure);

} // namespace brevanta
