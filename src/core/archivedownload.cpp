#include "core/archivedownload.h"

#include "core/installedrelease.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

QNetworkReply *get(QNetworkAccessManager &manager, const QString &url, int transferTimeoutMs)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A transfer that stalls would otherwise never end.
    request.setTransferTimeout(transferTimeoutMs);
    // The read buffer's limit, which holds the archive back until its statement is verified, holds only
    // over HTTP/1: HTTP/2 lets the server go on sending whatever has been read.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return manager.get(request);
}

} // namespace

qint64 ArchiveDownload::archiveDeadlineMs(qint64 signedLength)
{
    return kArchiveDeadlineBaseMs + signedLength / kArchiveFloorBytesPerSecond * 1000;
}

ArchiveDownload *ArchiveDownload::start(QNetworkAccessManager &manager, const Request &request)
{
    QNetworkReply *signature = nullptr;
    if (request.releaseKey.isEmpty()) {
        static bool told = false;
        if (!told)
            qWarning() << "releases are not verified: this build has no release key";
        told = true;
    } else {
        signature = get(manager, ReleaseSignature::fileFor(request.url), request.transferTimeoutMs);
    }
    return new ArchiveDownload(get(manager, request.url, request.transferTimeoutMs), signature, request);
}

ArchiveDownload::ArchiveDownload(QNetworkReply *archive, QNetworkReply *signature, const Request &request)
    : QObject(archive), m_archive(archive), m_signature(signature), m_request(request),
      m_releaseName(ReleaseSignature::releaseName(request.url)),
      m_file(request.localPath, signature != nullptr)
{
    m_clock.start();
    connect(archive, &QNetworkReply::downloadProgress, this, &ArchiveDownload::progress);
    connect(archive, &QNetworkReply::readyRead, this, &ArchiveDownload::takeData);
    connect(archive, &QNetworkReply::finished, this, &ArchiveDownload::archiveEnded, Qt::DirectConnection);
    if (!signature)
        return;
    // Unread until the statement is verified, the archive's body fills a slice's worth of buffer and
    // then waits in the network.
    archive->setReadBufferSize(ArchiveWriter::kSliceSize);
    connect(archive, &QNetworkReply::metaDataChanged, this, &ArchiveDownload::checkDeclaredLength);
    // Released with the archive's reply, whichever ends first.
    connect(archive, &QObject::destroyed, signature, &QObject::deleteLater);
    connect(signature, &QNetworkReply::finished, this, &ArchiveDownload::signatureEnded,
            Qt::DirectConnection);
    // A signature is a few lines: a server that announces or sends more is not sending one, and is not
    // let to fill the memory with it.
    signature->setReadBufferSize(ReleaseSignature::kMaxFileSize + 1);
    const auto refuseOversized = [this, signature] {
        const QVariant announced = signature->header(QNetworkRequest::ContentLengthHeader);
        if (signature->bytesAvailable() > ReleaseSignature::kMaxFileSize ||
            (announced.isValid() && announced.toLongLong() > ReleaseSignature::kMaxFileSize))
            refuse(Result::NotVerified, QStringLiteral("signature file too large"));
    };
    connect(signature, &QNetworkReply::metaDataChanged, this, refuseOversized);
    connect(signature, &QNetworkReply::readyRead, this, refuseOversized);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qDebug().noquote() << "Download failed:" << (m_statement ? "the release" : "its signature")
                           << "missed its deadline," << m_clock.elapsed() / 1000.0 << "s after the start";
        end(Result::NetworkError);
    });
    startDeadline(kSignatureDeadlineMs);
}

std::optional<ReleaseSignature::Statement> ArchiveDownload::checkStatement(const QByteArray &file,
                                                                          const Request &request,
                                                                          const QString &releaseName,
                                                                          Result *result, QString *problem)
{
    *result = Result::NotVerified;
    std::optional<ReleaseSignature::Statement> statement =
        ReleaseSignature::verify(file, request.releaseKey, problem);
    if (!statement)
        return std::nullopt;
    *problem = ReleaseSignature::mismatch(*statement, request.brand, releaseName);
    if (!problem->isEmpty())
        return std::nullopt;
    if (InstalledRelease::isOlder(statement->version, request.installedVersion)) {
        *result = Result::OlderThanInstalled;
        *problem = QStringLiteral("signed as %1, older than the installed %2")
                       .arg(statement->version, request.installedVersion);
        return std::nullopt;
    }
    return statement;
}

void ArchiveDownload::startDeadline(qint64 milliseconds)
{
    const double remaining = milliseconds * m_request.deadlineScale - double(m_clock.elapsed());
    m_deadline.start(int(std::clamp(remaining, 0.0, double(std::numeric_limits<int>::max()))));
}

// Writes what has arrived, slice by slice, so that the writing and hashing overlap with the transfer.
void ArchiveDownload::takeData()
{
    // An error page is not the archive; an archive without its verified statement is not read yet.
    if (m_ended || m_archive->error() != QNetworkReply::NoError ||
        (!m_request.releaseKey.isEmpty() && !m_statement))
        return;
    for (;;) {
        const qint64 got = m_archive->read(m_file.nextSlice(), ArchiveWriter::kSliceSize);
        if (got <= 0)
            break;
        m_received += got;
        // Cut off at the first byte beyond the signed length, which is never written.
        if (m_statement && m_received > m_statement->length) {
            refuse(
                Result::NotVerified,
                QStringLiteral("archive longer than its signed length of %1 bytes").arg(m_statement->length));
            return;
        }
        m_file.write(got);
    }
}

// A server that announces more than the signed length is refused before its body is read.
void ArchiveDownload::checkDeclaredLength()
{
    const QVariant declared = m_archive->header(QNetworkRequest::ContentLengthHeader);
    if (!m_ended && m_statement && declared.isValid() && declared.toLongLong() > m_statement->length)
        refuse(Result::NotVerified, QStringLiteral("archive announced as %1 bytes, signed as %2")
                                        .arg(declared.toLongLong())
                                        .arg(m_statement->length));
}

void ArchiveDownload::signatureEnded()
{
    if (m_ended)
        return;
    if (m_signature->error() != QNetworkReply::NoError) {
        refuse(Result::NotVerified, QStringLiteral("no signature: ") + m_signature->errorString());
        return;
    }
    Result refusal = Result::NotVerified;
    QString problem;
    const std::optional<ReleaseSignature::Statement> statement =
        checkStatement(m_signature->read(ReleaseSignature::kMaxFileSize + 1), m_request, m_releaseName,
                       &refusal, &problem);
    if (!statement) {
        refuse(refusal, problem);
        return;
    }
    qDebug().noquote() << "release" << m_releaseName << "signed for" << statement->brand << "as"
                       << statement->version << "of" << statement->length << "bytes";
    m_statement = statement;
    startDeadline(archiveDeadlineMs(m_statement->length));
    checkDeclaredLength();
    if (m_ended)
        return;
    m_archive->setReadBufferSize(0);
    takeData();
    if (m_archive->isFinished())
        archiveEnded();
}

void ArchiveDownload::archiveEnded()
{
    if (m_ended)
        return;
    if (m_archive->error() != QNetworkReply::NoError) {
        qDebug() << "Download failed:" << m_archive->errorString();
        end(Result::NetworkError);
        return;
    }
    // The archive's end is judged once its statement is there.
    if (!m_request.releaseKey.isEmpty() && !m_statement)
        return;
    takeData();
    if (m_ended)
        return;
    const Result result = finishFile();
    if (result == Result::Saved)
        qDebug() << "Download success:" << m_request.localPath;
    end(result);
}

// Replaces the archive only once the whole body is on disk and, with a key, matches its statement.
ArchiveDownload::Result ArchiveDownload::finishFile()
{
    if (!m_file.ok())
        return Result::WriteError;
    if (m_statement) {
        const QString problem = m_file.mismatch(*m_statement);
        if (!problem.isEmpty()) {
            qWarning().noquote() << "release" << m_releaseName << "not verified:" << problem;
            return Result::NotVerified;
        }
        qDebug().noquote() << "release" << m_releaseName << "verified";
    }
    return m_file.commit() ? Result::Saved : Result::WriteError;
}

void ArchiveDownload::refuse(Result result, const QString &why)
{
    if (m_ended)
        return;
    qWarning().noquote() << "release" << m_releaseName << "not verified:" << why;
    end(result);
}

// Ends both transfers where they stand; the file is kept only when saved.
void ArchiveDownload::end(Result result)
{
    if (m_ended)
        return;
    m_ended = true;
    m_deadline.stop();
    if (result != Result::Saved)
        m_file.cancel();
    if (m_signature && !m_signature->isFinished())
        m_signature->abort();
    if (!m_archive->isFinished())
        m_archive->abort();
    emit finished(result, m_statement ? m_statement->version : QString());
    m_archive->deleteLater();
}
