#include "core/archivedownload.h"

#include "platform/writeback.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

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

// Replaces the archive only once the whole body is on disk, so a failed write never leaves a
// truncated file behind and the previous archive survives. The body is drained from the reply slice
// by slice: a second whole copy of the archive in memory would only cost time and memory. Each few
// slices are handed to the disk as they are written, so the sync of the commit has little left.
bool saveArchive(QNetworkReply *reply, const QString &localPath)
{
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "Open file failed!";
        return false;
    }
    constexpr qint64 sliceSize = 1 << 20;
    constexpr qint64 writeBackStep = 8 * sliceSize;
    std::vector<char> slice(sliceSize);
    bool written = true;
    qint64 total = 0;
    qint64 handedToDisk = 0;
    qint64 got = 0;
    while (written && (got = reply->read(slice.data(), sliceSize)) > 0) {
        written = writeFully(file, slice.data(), got);
        total += got;
        if (written && total - handedToDisk >= writeBackStep) {
            Platform::startWriteBack(file, handedToDisk, total - handedToDisk);
            handedToDisk = total;
        }
    }
    if (!written || !file.commit()) {
        qDebug() << "Write file failed:" << file.errorString();
        return false;
    }
    return true;
}

} // namespace

ArchiveDownload *ArchiveDownload::start(QNetworkAccessManager &manager, const QString &url,
                                        const QString &localPath, int transferTimeoutMs)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A transfer that stalls would otherwise never end.
    request.setTransferTimeout(transferTimeoutMs);
    return new ArchiveDownload(manager.get(request), localPath);
}

ArchiveDownload::ArchiveDownload(QNetworkReply *reply, const QString &localPath)
    : QObject(reply), m_reply(reply), m_localPath(localPath)
{
    connect(reply, &QNetworkReply::downloadProgress, this, &ArchiveDownload::progress);
    connect(reply, &QNetworkReply::finished, this, &ArchiveDownload::finish, Qt::DirectConnection);
}

void ArchiveDownload::finish()
{
    Result result = Result::Saved;
    if (m_reply->error() != QNetworkReply::NoError) {
        qDebug() << "Download failed:" << m_reply->errorString();
        result = Result::NetworkError;
    } else if (!saveArchive(m_reply, m_localPath)) {
        result = Result::WriteError;
    } else {
        qDebug() << "Download success:" << m_localPath;
    }
    emit finished(result);
    m_reply->deleteLater();
}
