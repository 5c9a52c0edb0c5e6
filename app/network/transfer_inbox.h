#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class NetworkLink;

// What remote controls hand to this computer through the relay while its bridge is up: files
// (kept under received_files/, photos also filed in the photo archive) and dictations, recognised
// by the local speech service and answered. Each pass is single-flight and never fails to its
// caller. Whether the speech service is usable and whether a dictation is being recognised are
// kept here for the link's snapshot.
class TransferInbox
{
public:
    // `publish` sends the link's snapshot now.
    TransferInbox(NetworkLink &link, std::function<void()> publish);
    ~TransferInbox();

    // One pass over the files sent to this computer.
    QCoro::Task<> receiveFiles();
    // One pass over the dictations waiting for this computer.
    QCoro::Task<> receiveDictations();

    // The local speech-recognition service is usable, and a dictation is being recognised.
    bool dictation() const { return m_dictation; }
    bool transcribing() const { return m_transcribing; }

    bool receivingFiles = false;
    // The last file pass's failure, for the network page.
    std::optional<QString> fileError;
    bool receivingDictations = false;
    // When the service's health was last asked (monotonic ms).
    std::optional<qint64> lastAsrCheckAt;

private:
    // The bridge is up on a trusted computer with a device id.
    bool passesAllowed() const;
    QCoro::Task<> receiveListedFiles();
    // Files one received transfer; a failure stops the pass.
    QCoro::Task<> receiveFile(QString folder, QString id, QString kind, Json transfer);
    // Asks the speech service again once 30 s have passed since the last answer.
    QCoro::Task<> checkSpeechService();
    // Claims, recognises and answers one dictation; only the claim's failure reaches the caller.
    QCoro::Task<> answerDictation(Json item, QString id);
    // The recognised text of a claimed dictation's audio; `audio` names the fetched file.
    QCoro::Task<QString> recognise(Json item, QString id, QString &audio);

    NetworkLink &m_link;
    std::function<void()> m_publish;
    bool m_dictation = false;
    bool m_transcribing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace brevanta
