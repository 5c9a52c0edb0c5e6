#pragma once

#include "app/common/json.h"
#include "tests/support/app/reply_variants.h"

#include <QLocalServer>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLocalSocket;

namespace brevanta::test {

// Stands between the application and a serving keystead on the broker socket of `directory`:
// every line goes on to the broker and every reply comes back, except the reply to a line whose
// "op" is the one being taken apart, which is handed over as `change` makes it of the broker's
// own reply (no bytes: the connection ends unanswered). The broker's socket is moved aside for
// it, and back when it goes; what each line asked is recorded.
class TamperingBroker
{
public:
    using Change = std::function<std::string(const Json &reply)>;

    explicit TamperingBroker(const std::filesystem::path &directory);
    ~TamperingBroker();
    TamperingBroker(const TamperingBroker &) = delete;
    TamperingBroker &operator=(const TamperingBroker &) = delete;

    // The change of a live reply that `variant` makes of a table's instance of it: the same
    // field changed the same way, or the table's own bytes where the live reply has no such field.
    Change sameChange(ReplyVariant variant);

    // From now on every reply to an `op` line is changed; no op clears it.
    void tamper(std::optional<std::string> op, Change change = {});
    // The ops of every line the application sent, "dispatch" and "finish" included.
    const std::set<std::string> &opsAsked() const { return m_asked; }
    // How many replies were changed since the last call of tamper.
    int changed() const { return m_changed; }

private:
    void serve(QLocalSocket *client);
    std::string answer(const std::string &op, const QByteArray &reply);

    std::filesystem::path m_socket;
    std::filesystem::path m_aside;
    QString m_brokerPath;
    QLocalServer m_server;
    std::optional<std::string> m_op;
    Change m_change;
    std::set<std::string> m_asked;
    int m_changed = 0;
    // The changes of the last live reply sameChange took apart: a broker answers alike to alike.
    std::string m_liveBytes;
    std::vector<ReplyVariant> m_liveVariants;
};

} // namespace brevanta::test
