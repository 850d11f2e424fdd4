#include "core/archivedownload.h"

#include "core/releasesignature.h"
#include "platform/writeback.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <vector>

namespace {

constexpr qint64 kSliceSize = 1 << 20;
constexpr qint64 kWriteBackStep = 8 * kSliceSize;

// A full disk shows first as a short write without an error; the next write reports the cause.
bool writeFully(QSaveFile &file, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const qint64 chunk = file.write(data + written, size - written);
        if (chunk <= 0)
            return false;
        written += chunk;
    }
    return true;
}

QNetworkReply *get(QNetworkAccessManager &manager, const QString &url, int transferTimeoutMs)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A transfer that stalls would otherwise never end.
    request.setTransferTimeout(transferTimeoutMs);
    return manager.get(request);
}

// The signature file's bytes, or empty with the reason in `problem`. A file beyond the size of any
// signature is not read whole.
QByteArray signatureFile(QNetworkReply *reply, QString *problem)
{
    if (reply->error() != QNetworkReply::NoError) {
        *problem = QStringLiteral("no signature: ") + reply->errorString();
        return {};
    }
    const QByteArray file = reply->read(ReleaseSignature::kMaxFileSize + 1);
    if (file.isEmpty())
        *problem = QStringLiteral("empty signature file");
    return file;
}

} // namespace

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
      m_releaseName(ReleaseSignature::releaseName(request.url)), m_file(request.localPath)
{
    m_writing = m_file.open(QIODevice::WriteOnly);
    if (!m_writing)
        qDebug() << "Open file failed!";
    if (signature)
        m_hasher = std::make_unique<SliceHasher>(kSliceSize);
    else
        m_slice.resize(kSliceSize);
    connect(archive, &QNetworkReply::downloadProgress, this, &ArchiveDownload::progress);
    connect(archive, &QNetworkReply::readyRead, this, &ArchiveDownload::takeData);
    connect(archive, &QNetworkReply::finished, this, &ArchiveDownload::transferEnded, Qt::DirectConnection);
    if (signature) {
        // Released with the archive's reply, whichever ends first.
        connect(archive, &QObject::destroyed, signature, &QObject::deleteLater);
        connect(signature, &QNetworkReply::finished, this, &ArchiveDownload::transferEnded,
                Qt::DirectConnection);
        // A signature is a few lines: a server that sends more is not sending one, and is not let to
        // fill the memory with it.
        connect(signature, &QNetworkReply::downloadProgress, signature,
                [signature](qint64 received, qint64 total) {
                    if (received > ReleaseSignature::kMaxFileSize || total > ReleaseSignature::kMaxFileSize)
                        signature->abort();
                });
    }
}

// Writes what has arrived, slice by slice, so that no copy of the archive builds up in memory and the
// writing and hashing overlap with the transfer. Each few slices are handed to the disk as they are
// written, so the sync of the commit has little left.
void ArchiveDownload::takeData()
{
    // An error page is not the archive.
    if (m_archive->error() != QNetworkReply::NoError)
        return;
    for (;;) {
        char *slice = m_hasher ? m_hasher->nextBuffer() : m_slice.data();
        const qint64 got = m_archive->read(slice, kSliceSize);
        if (got <= 0)
            break;
        if (!m_writing)
            continue;
        if (m_hasher)
            m_hasher->submit(got);
        m_writing = writeFully(m_file, slice, got);
        if (!m_writing) {
            qDebug() << "Write file failed:" << m_file.errorString();
            continue;
        }
        m_written += got;
        if (m_written - m_handedToDisk >= kWriteBackStep) {
            Platform::startWriteBack(m_file, m_handedToDisk, m_written - m_handedToDisk);
            m_handedToDisk = m_written;
        }
    }
}

void ArchiveDownload::transferEnded()
{
    if (!m_archive->isFinished() || (m_signature && !m_signature->isFinished()))
        return;
    takeData();
    Result result = Result::Saved;
    if (m_archive->error() != QNetworkReply::NoError) {
        qDebug() << "Download failed:" << m_archive->errorString();
        m_file.cancelWriting();
        result = Result::NetworkError;
    } else {
        result = finishFile();
    }
    if (result == Result::Saved)
        qDebug() << "Download success:" << m_request.localPath;
    emit finished(result);
    m_archive->deleteLater();
}

// Replaces the archive only once the whole body is on disk and, with a key, verified.
ArchiveDownload::Result ArchiveDownload::finishFile()
{
    if (!m_writing) {
        m_file.cancelWriting();
        return Result::WriteError;
    }
    if (m_hasher) {
        QString problem = QStringLiteral("no signature");
        const QByteArray signature = m_signature ? signatureFile(m_signature, &problem) : QByteArray();
        if (!signature.isEmpty())
            problem =
                ReleaseSignature::check(signature, m_releaseName, m_hasher->result(), m_request.releaseKey);
        if (!problem.isEmpty()) {
            qWarning().noquote() << "release" << m_releaseName << "not verified:" << problem;
            m_file.cancelWriting();
            return Result::NotVerified;
        }
        qDebug().noquote() << "release" << m_releaseName << "verified";
    }
    if (!m_file.commit()) {
        qDebug() << "Write file failed:" << m_file.errorString();
        return Result::WriteError;
    }
    return Result::Saved;
}
