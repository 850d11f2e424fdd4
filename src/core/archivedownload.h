#pragma once

#include "core/slicehasher.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// One release download into the archive file, written (and hashed) as the body arrives. The file is
// replaced only once the whole body is on disk (and, with a release key, verified), so a failed or
// refused download leaves the earlier archive as it was.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    enum class Result
    {
        Saved,
        NetworkError, // the transfer failed or stalled for the transfer time-out
        WriteError,   // the archive file could not be written
        NotVerified,  // the release's signature is missing, malformed or does not vouch for it
    };
    Q_ENUM(Result)

    struct Request
    {
        QString url;
        QString localPath;
        int transferTimeoutMs = 0;
        // With a key (an uncompressed P-256 point), the release's signature is fetched from beside the
        // archive and must vouch for it under the name its address gives.
        QByteArray releaseKey;
    };

    // Starts the transfer with `manager`; a transfer that receives nothing for the time-out is ended.
    // The download belongs to the archive's network reply and goes with it.
    static ArchiveDownload *start(QNetworkAccessManager &manager, const Request &request);

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    // Emitted from within the end of the last of its transfers, before they are released.
    void finished(ArchiveDownload::Result result);

private:
    ArchiveDownload(QNetworkReply *archive, QNetworkReply *signature, const Request &request);
    void takeData();
    void transferEnded();
    Result finishFile();

    QNetworkReply *m_archive;
    QPointer<QNetworkReply> m_signature;
    Request m_request;
    QString m_releaseName;
    QSaveFile m_file;
    // False once the file could not be opened or written: the rest of the body is read and dropped.
    bool m_writing = false;
    std::vector<char> m_slice;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    // With a release key: the archive's hash, taken beside the receiving thread.
    std::unique_ptr<SliceHasher> m_hasher;
};
