#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// One release download into the archive file. The file is replaced only once the whole body is on
// disk, so a failed transfer or write leaves the earlier archive as it was.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    enum class Result
    {
        Saved,
        NetworkError, // the transfer failed or stalled for the transfer time-out
        WriteError,   // the archive file could not be written
    };
    Q_ENUM(Result)

    // Starts the transfer of `url` with `manager`; a transfer that receives nothing for
    // `transferTimeoutMs` is ended. The download belongs to its network reply and goes with it.
    static ArchiveDownload *start(QNetworkAccessManager &manager, const QString &url, const QString &localPath,
                                  int transferTimeoutMs);

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    // Emitted from within the reply's own end, before the reply is released.
    void finished(ArchiveDownload::Result result);

private:
    ArchiveDownload(QNetworkReply *reply, const QString &localPath);
    void finish();

    QNetworkReply *m_reply;
    QString m_localPath;
};
