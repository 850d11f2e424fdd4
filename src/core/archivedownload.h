#pragma once

#include "core/archivewriter.h"
#include "core/releasesignature.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One release download into the archive file, written (and hashed) as the body arrives. The file is
// replaced only once the whole body is on disk (and, with a release key, verified), so a failed or
// refused download leaves the earlier archive as it was.
//
// With a release key the signature file is fetched beside the archive and its statement verified
// before a byte of the archive is read: the archive must then be of the brand and name asked for, not
// older than the installed release, no longer than the signed length and done within a deadline that
// grows with that length. A signature that fails in any way ends the archive's transfer at once.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    enum class Result
    {
        Saved,
        NetworkError,       // the transfer failed, stalled for the transfer time-out or missed its deadline
        WriteError,         // the archive file could not be written
        NotVerified,        // the release's signature is missing, malformed or does not vouch for it
        OlderThanInstalled, // signed as a version older than the one installed
    };
    Q_ENUM(Result)

    // A server that sends a byte now and then never trips the silence time-out: each transfer also has a
    // deadline, counted from its start. The signature is a few lines and gets a short one; until it has
    // arrived it bounds the archive too, whose own deadline is a base allowance plus its signed length at
    // a rate below any working connection's.
    static constexpr int kSignatureDeadlineMs = 20 * 1000;
    static constexpr qint64 kArchiveDeadlineBaseMs = 2 * 60 * 1000;
    static constexpr qint64 kArchiveFloorBytesPerSecond = 32 * 1024;
    static qint64 archiveDeadlineMs(qint64 signedLength);

    struct Request
    {
        QString url;
        QString localPath;
        int transferTimeoutMs = 0;
        // With a key (an uncompressed P-256 point), the release's signature is fetched from beside the
        // archive and must vouch for it under the name its address gives, for `brand`, and not as a
        // version older than `installedVersion`.
        QByteArray releaseKey;
        QString brand;
        QString installedVersion;
        // Tests shorten the deadlines with it.
        double deadlineScale = 1.0;
    };

    // The statement of the signature file `file` when it vouches for the release `releaseName` as the
    // request asks; otherwise nothing, with the refusal in `result` and why in `problem`.
    static std::optional<ReleaseSignature::Statement> checkStatement(const QByteArray &file,
                                                                     const Request &request,
                                                                     const QString &releaseName,
                                                                     Result *result, QString *problem);

    // Starts the transfer with `manager`; a transfer that receives nothing for the time-out is ended.
    // The download belongs to the archive's network reply and goes with it.
    static ArchiveDownload *start(QNetworkAccessManager &manager, const Request &request);

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    // Emitted once, from within the event that decides it, before the transfers are released.
    // `verifiedVersion` is the version the verified statement gives; empty without a release key.
    void finished(ArchiveDownload::Result result, const QString &verifiedVersion);

private:
    ArchiveDownload(QNetworkReply *archive, QNetworkReply *signature, const Request &request);
    void takeData();
    void checkDeclaredLength();
    void signatureEnded();
    void archiveEnded();
    Result finishFile();
    void refuse(Result result, const QString &why);
    void end(Result result);
    void startDeadline(qint64 milliseconds);

    QNetworkReply *m_archive;
    QPointer<QNetworkReply> m_signature;
    Request m_request;
    QString m_releaseName;
    // Once it can no longer write, the rest of the body is read and dropped.
    ArchiveWriter m_file;
    bool m_ended = false;
    qint64 m_received = 0;
    // With a release key, the verified statement the archive must match; the archive is not read
    // before it is there.
    std::optional<ReleaseSignature::Statement> m_statement;
    QElapsedTimer m_clock;
    QTimer m_deadline;
};
