#include "mainwindow.h"

#include "core/firmwareindex.h"
#include "core/installedrelease.h"
#include "core/proxychoice.h"
#include "core/settings.h"
#include "platform/filesystem.h"
#include "platform/processtree.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QFileInfo>
#include <QNetworkAccessManager>

namespace {

void setPageButtonsEnabled(Ui::MainWindow &ui, bool enabled)
{
    ui.btn_download->setEnabled(enabled);
    ui.btn_extract->setEnabled(enabled);
    ui.btn_go_to_upgrade->setEnabled(enabled);
}

// Whoever answers in the server's place can offer an older release the maker once signed.
void showOlderReleaseRefused(QWidget *parent)
{
    MainWindow::showMessageBox(parent, QMessageBox::Warning, MainWindow::tr("Warning"),
                               MainWindow::tr("The server offers an older release than the one already "
                                              "installed. It was not installed."));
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

void MainWindow::setListingDeadlineForTesting(int milliseconds)
{
    m_listingDeadlineMs = milliseconds;
}

void MainWindow::refreshRemoteVersion()
{
    // The fetch turns the event loop while it waits; leaving the page and coming back meanwhile must
    // not stack a second wait on top of the first.
    if (m_indexFetchRunning)
        return;
    const QString url = FirmwareIndex::listingUrl(m_firmwareServerUrl, contentBrand());
    m_indexFetchRunning = true;
    const QStringList files = fetchRemoteFiles(url);
    m_indexFetchRunning = false;
    qDebug() << url << "files" << files;
    if (files.isEmpty())
        return;
    ui->firmwareVer->setText(FirmwareIndex::newest(files));
    ui->btn_extract->setEnabled(hasDownloadedArchive());
}

QStringList MainWindow::fetchRemoteFiles(const QString &url)
{
    return FirmwareIndex::fetch(url, m_transferTimeoutMs, m_listingDeadlineMs);
}

QStringList MainWindow::parseListing(const QString &html)
{
    return FirmwareIndex::parseListing(html);
}

QList<int> MainWindow::parseVersion(const QString &name)
{
    return FirmwareIndex::parseVersion(name);
}

bool MainWindow::versionLess(const QString &a, const QString &b)
{
    return FirmwareIndex::versionLess(a, b);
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
    if (refuseWhileBurning() ||
        refuseOutsidePrivateFolder({firmwareCompressDir(), firmwareDecompressionDir()}) ||
        refuseWhilePackageRuns())
        return;
    const QString brand = contentBrand();
    const QString installed = InstalledRelease::version(brand);
    if (InstalledRelease::isOlder(InstalledRelease::versionOfName(version), installed)) {
        qWarning().noquote() << "release" << version << "is older than the installed" << installed
                             << "and is not downloaded";
        showOlderReleaseRefused(this);
        return;
    }
    const QString url = FirmwareIndex::releaseUrl(m_firmwareServerUrl, brand, version);
    // Each path function creates its folder; the extraction needs both.
    const QString localPath = firmwareArchivePath();
    firmwareDecompressionDir();
    qDebug() << "on_btn_download_clicked"
                << "remotePath" << url << "localPath" << localPath;
    startDownload(url, localPath);
}

void MainWindow::startDownload(const QString &remoteUrl, const QString &localPath)
{
    if (!m_downloadManager) {
        // Parented so that a transfer still running when the window goes cannot call back into it.
        m_downloadManager = new QNetworkAccessManager(this);
        applyProxyChoice(*m_downloadManager);
    }
    // Locked until the transfer and its extraction are over, whatever the server says of the size: a
    // second press would start a second transfer into the same file.
    setPageButtonsEnabled(*ui, false);
    ArchiveDownload::Request request;
    request.url = remoteUrl;
    request.localPath = localPath;
    request.transferTimeoutMs = m_transferTimeoutMs;
    request.releaseKey = m_releaseKey;
    request.brand = contentBrand();
    request.installedVersion = InstalledRelease::version(request.brand);
    // A test that shortens the silence time-out shortens the deadlines alike.
    request.deadlineScale = double(m_transferTimeoutMs) / transferTimeoutMs;
    ArchiveDownload *download = ArchiveDownload::start(*m_downloadManager, request);
    connect(download, &ArchiveDownload::progress, this, &MainWindow::onDownloadProgress);
    connect(
        download, &ArchiveDownload::finished, this,
        [this, brand = request.brand](ArchiveDownload::Result result, const QString &version) {
            onDownloadFinished(result, brand, version);
        },
        Qt::DirectConnection);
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

void MainWindow::onDownloadFinished(ArchiveDownload::Result result, const QString &brand,
                                    const QString &verifiedVersion)
{
    switch (result) {
    case ArchiveDownload::Result::Saved:
        // Installed once unpacked: from then on no older release of the brand is.
        if (extractArchive() && !verifiedVersion.isEmpty())
            InstalledRelease::record(brand, verifiedVersion);
        break;
    case ArchiveDownload::Result::OlderThanInstalled:
        showOlderReleaseRefused(this);
        break;
    case ArchiveDownload::Result::NotVerified:
        showMessageBox(this, QMessageBox::Critical, tr("Error"),
                       tr("The firmware package could not be verified as the maker's own. It was not "
                          "installed; please try again later."));
        break;
    case ArchiveDownload::Result::NetworkError:
    case ArchiveDownload::Result::WriteError:
        showMessageBox(this, QMessageBox::Critical, tr("Warning"), tr("Please check the network status"));
        break;
    }
    setPageButtonsEnabled(*ui, true);
}

// Both a download and an extraction end by unpacking over the workspace, where a running burn's
// script and the firmware it writes live, also a burn that an earlier window left running.
bool MainWindow::refuseWhileBurning()
{
    if (!burnRunning() && !Platform::processTreeRuns(firmwareBurnLockPath()))
        return false;
    qWarning() << "burn running, download refused";
    showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                   tr("Firmware is being burned. Please download after the burn has finished."));
    return true;
}

// A program of the package that outlives its window (the fader tool starts detached) holds its files:
// the package must not be half removed under it, so nothing is downloaded over it until it ends.
bool MainWindow::refuseWhilePackageRuns()
{
    const QString inUse = Platform::entryInUse(firmwareDecompressionDir());
    if (inUse.isEmpty())
        return false;
    qWarning().noquote() << "package in use:" << inUse << "- download and unpacking refused";
    showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                   tr("A program of the firmware package is still running. Please close it first, then try "
                      "again."));
    return true;
}

void MainWindow::on_btn_go_to_upgrade_clicked()
{
    ui->stackedWidget->setCurrentWidget(ui->page);
}
