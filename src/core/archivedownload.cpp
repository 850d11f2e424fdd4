#include "core/archivedownload.h"

#include "core/releasesignature.h"
#include "platform/signatures.h"
#include "platform/writeback.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <future>
#include <vector>

namespace {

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
        signature = get(manager, request.signatureUrl, request.transferTimeoutMs);
    }
    return new ArchiveDownload(get(manager, request.url, request.transferTimeoutMs), signature, request);
}

ArchiveDownload::ArchiveDownload(QNetworkReply *archive, QNetworkReply *signature, const Request &request)
    : QObject(archive), m_archive(archive), m_signature(signature), m_request(request)
{
    connect(archive, &QNetworkReply::downloadProgress, this, &ArchiveDownload::progress);
    connect(archive, &QNetworkReply::finished, this, &ArchiveDownload::transferEnded, Qt::DirectConnection);
    if (signature) {
        // Released with the archive's reply, whichever ends first.
        connect(archive, &QObject::destroyed, signature, &QObject::deleteLater);
        connect(signature, &QNetworkReply::finished, this, &ArchiveDownload::transferEnded, Qt::DirectConnection);
        // A signature is a few lines: a server that sends more is not sending one, and is not let to
        // fill the memory with it.
        connect(signature, &QNetworkReply::downloadProgress, signature, [signature](qint64 received, qint64 total) {
            if (received > ReleaseSignature::kMaxFileSize || total > ReleaseSignature::kMaxFileSize)
                signature->abort();
        });
    }
}

void ArchiveDownload::transferEnded()
{
    if (!m_archive->isFinished() || (m_signature && !m_signature->isFinished()))
        return;
    Result result = Result::Saved;
    if (m_archive->error() != QNetworkReply::NoError) {
        qDebug() << "Download failed:" << m_archive->errorString();
        result = Result::NetworkError;
    } else {
        result = save();
    }
    if (result == Result::Saved)
        qDebug() << "Download success:" << m_request.localPath;
    emit finished(result);
    m_archive->deleteLater();
}

// Drains the body from the reply slice by slice into the archive file (a second whole copy of the
// archive in memory would only cost time and memory), hashing it on the way, and replaces the archive
// only once the whole body is on disk and, with a key, verified. Each few slices are handed to the disk
// as they are written, so the sync of the commit has little left.
ArchiveDownload::Result ArchiveDownload::save()
{
    QSaveFile file(m_request.localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "Open file failed!";
        return Result::WriteError;
    }
    constexpr qint64 sliceSize = 1 << 20;
    constexpr qint64 writeBackStep = 8 * sliceSize;
    std::vector<char> slice(sliceSize);
    Platform::Sha256 hash;
    bool written = true;
    qint64 total = 0;
    qint64 handedToDisk = 0;
    qint64 got = 0;
    while (written && (got = m_archive->read(slice.data(), sliceSize)) > 0) {
        // The slice is hashed beside its write, so verifying costs next to no time.
        std::future<void> hashing;
        if (m_signature)
            hashing = std::async(std::launch::async | std::launch::deferred,
                                 [&hash, &slice, got] { hash.add(QByteArrayView(slice.data(), got)); });
        written = writeFully(file, slice.data(), got);
        if (hashing.valid())
            hashing.get();
        total += got;
        if (written && total - handedToDisk >= writeBackStep) {
            Platform::startWriteBack(file, handedToDisk, total - handedToDisk);
            handedToDisk = total;
        }
    }
    if (written && m_signature) {
        const QByteArray signature = signatureFile(m_signature, &m_problem);
        if (!signature.isEmpty())
            m_problem = ReleaseSignature::check(signature, m_request.releaseName, hash.result(),
                                                m_request.releaseKey);
        if (!m_problem.isEmpty()) {
            qWarning().noquote() << "release" << m_request.releaseName << "not verified:" << m_problem;
            file.cancelWriting();
            return Result::NotVerified;
        }
        qDebug().noquote() << "release" << m_request.releaseName << "verified";
    }
    if (!written || !file.commit()) {
        qDebug() << "Write file failed:" << file.errorString();
        return Result::WriteError;
    }
    return Result::Saved;
}
