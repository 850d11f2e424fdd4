#include "mainwindow.h"

#include "platform/writeback.h"
#include "settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

void setPageButtonsEnabled(Ui::MainWindow *ui, bool enabled)
{
    ui->btn_download->setEnabled(enabled);
    ui->btn_extract->setEnabled(enabled);
    ui->btn_go_to_upgrade->setEnabled(enabled);
}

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

// Whether a link target can name an entry of the listed folder itself. Servers add links that lead
// elsewhere: the parent folder (as "../" or as an absolute path, whose digits would count as the
// newest version), sort orders as queries, and whatever a hostile page points at.
bool namesListedEntry(const QString &target)
{
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    static const QRegularExpression separatorPattern(QStringLiteral("[/\\\\]"));
    if (target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('\\')) ||
        target.contains(QLatin1Char('?')) || target.contains(QLatin1Char('#')) ||
        schemePattern.match(target).hasMatch())
        return false;
    // Servers decode the path before they resolve its dot segments.
    const QStringList segments = QUrl::fromPercentEncoding(target.toUtf8()).split(separatorPattern);
    return !segments.contains(QLatin1String(".")) && !segments.contains(QLatin1String(".."));
}

} // namespace

void MainWindow::setFirmwareServerForTesting(const QString &schemeAndHost)
{
    m_firmwareServerUrl = schemeAndHost;
}

void MainWindow::setTransferTimeoutForTesting(int milliseconds)
{
    m_transferTimeoutMs = milliseconds;
}

void MainWindow::refreshRemoteVersion()
{
    // The fetch turns the event loop while it waits; leaving the page and coming back meanwhile must
    // not stack a second wait on top of the first.
    if (m_indexFetchRunning)
        return;
    const QString url = QString(m_firmwareServerUrl + "/firmware/KV12R/%1/").arg(currentBrand());
    m_indexFetchRunning = true;
    QStringList files = fetchRemoteFiles(url);
    m_indexFetchRunning = false;
    qCritical() << url << "files" << files;
    if (files.isEmpty())
        return;
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return versionLess(b, a); });
    ui->firmwareVer->setText(files.first());
    ui->btn_extract->setEnabled(hasDownloadedArchive());
}

QStringList MainWindow::fetchRemoteFiles(const QString &url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/5.0"));
    // A server that accepts and never answers would keep the wait below going for ever.
    request.setTransferTimeout(m_transferTimeoutMs);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = manager.get(request);

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    qDebug() << "HTTP status:" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QStringList files;
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "HTTP error:" << reply->errorString();
    } else {
        const QString html = QString::fromUtf8(reply->readAll());
        qDebug() << "Fetched HTML:" << html.left(500);
        files = parseListing(html);
        qDebug() << "files:" << files;
    }
    reply->deleteLater();
    qCritical() << url << files;
    return files;
}

QStringList MainWindow::parseListing(const QString &html)
{
    static const QRegularExpression linkPattern(QStringLiteral("<a href=\"([^\"]+)\">([^<]+)</a>"));
    QStringList files;
    QRegularExpressionMatchIterator it = linkPattern.globalMatch(html);
    while (it.hasNext()) {
        const QString target = it.next().captured(1);
        if (namesListedEntry(target))
            files.append(target);
    }
    return files;
}

QList<int> MainWindow::parseVersion(const QString &name)
{
    static const QRegularExpression versionPattern(QStringLiteral("V(\\d+(?:\\.\\d+)*)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = versionPattern.match(name);
    QList<int> key;
    if (!match.hasMatch())
        return key;
    const QStringList parts = match.captured(1).split(QLatin1Char('.'));
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        key.append(ok ? value : 0);
    }
    return key;
}

bool MainWindow::versionLess(const QString &a, const QString &b)
{
    const QList<int> keyA = parseVersion(a);
    const QList<int> keyB = parseVersion(b);
    const qsizetype length = std::max(keyA.size(), keyB.size());
    for (qsizetype i = 0; i < length; ++i) {
        const int numberA = i < keyA.size() ? keyA.at(i) : 0;
        const int numberB = i < keyB.size() ? keyB.at(i) : 0;
        if (numberA != numberB)
            return numberA < numberB;
    }
    return a < b;
}

bool MainWindow::hasDownloadedArchive()
{
    const QFileInfo archive(firmwareArchivePath());
    return archive.exists() && archive.size() != 0;
}

void MainWindow::on_btn_download_clicked()
{
    const QString version = ui->firmwareVer->text();
    if (version.isEmpty()) {
        showMessageBox(this, QMessageBox::Warning, tr("Warning"), tr("Please select version!"));
        return;
    }
    if (refuseWhileBurning())
        return;
    const QString url =
        QString(m_firmwareServerUrl + "/firmware/KV12R/%1/%2").arg(currentBrand()).arg(version);
    // Each path function creates its folder; the extraction needs both.
    const QString localPath = firmwareArchivePath();
    firmwareDecompressionDir();
    qCritical() << "on_btn_download_clicked"
                << "remotePath" << url << "localPath" << localPath;
    startDownload(url, localPath);
}

void MainWindow::startDownload(const QString &remoteUrl, const QString &localPath)
{
    if (!m_downloadManager) {
        // Parented so that a transfer still running when the window goes cannot call back into it.
        m_downloadManager = new QNetworkAccessManager(this);
        m_downloadManager->setProxy(QNetworkProxy::NoProxy);
    }
    // Locked until the transfer and its extraction are over, whatever the server says of the size: a
    // second press would start a second transfer into the same file.
    setPageButtonsEnabled(ui, false);
    QNetworkRequest request(QUrl(remoteUrl, QUrl::TolerantMode));
    // A transfer that stalls would otherwise keep the page locked for ever.
    request.setTransferTimeout(m_transferTimeoutMs);
    QNetworkReply *reply = m_downloadManager->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, &MainWindow::onDownloadProgress);
    connect(
        reply, &QNetworkReply::finished, reply,
        [this, reply, localPath] { onDownloadFinished(reply, localPath); }, Qt::DirectConnection);
}

void MainWindow::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal <= 0)
        return;
    const double percent = bytesReceived * 100.0 / bytesTotal;
    // The last steps up to 100 belong to the extraction.
    if (percent < 98.0)
        ui->progressBar_download->setValue(static_cast<int>(percent));
}

void MainWindow::onDownloadFinished(QNetworkReply *reply, const QString &localPath)
{
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "Download failed:" << reply->errorString();
        showMessageBox(this, QMessageBox::Critical, tr("Warning"), tr("Please check the network status"));
    } else if (!saveArchive(reply, localPath)) {
        showMessageBox(this, QMessageBox::Critical, tr("Warning"), tr("Please check the network status"));
    } else {
        qDebug() << "Download success:" << localPath;
        on_btn_extract_clicked();
    }
    setPageButtonsEnabled(ui, true);
    reply->deleteLater();
}

// Both a download and an extraction end by unpacking over the workspace, where a running burn's
// script and the firmware it writes live.
bool MainWindow::refuseWhileBurning()
{
    if (!burnRunning())
        return false;
    qWarning() << "burn running, download refused";
    showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                   tr("Firmware is being burned. Please download after the burn has finished."));
    return true;
}

void MainWindow::on_btn_go_to_upgrade_clicked()
{
    ui->stackedWidget->setCurrentWidget(ui->page);
}
