#include "mainwindow.h"

#include "core/installedrelease.h"
#include "core/releasefile.h"
#include "core/settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

// The file's name comes from whoever made the file: shown as it is, never as markup.
void showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    MainWindow::showMessageBox(parent, icon, title, text)->setTextFormat(Qt::PlainText);
}

void showNotARelease(QWidget *parent, ReleaseFile::Unfit why, const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName().isEmpty() ? QDir::toNativeSeparators(path) : info.fileName();
    qWarning().noquote() << "not a release:" << path << why;
    QString text;
    switch (why) {
    case ReleaseFile::Unfit::Name:
        text = MainWindow::tr("%1 is not a firmware release: a release file is named fw_<version>.7z.");
        break;
    case ReleaseFile::Unfit::Folder:
        text = MainWindow::tr("%1 is a folder. Please choose the firmware release file itself.");
        break;
    case ReleaseFile::Unfit::Unreadable:
        text = MainWindow::tr("%1 could not be read as a firmware release.");
        break;
    case ReleaseFile::Unfit::Empty:
        text = MainWindow::tr("%1 is empty: it is not a firmware release.");
        break;
    case ReleaseFile::Unfit::TooLarge:
        text = MainWindow::tr("%1 is larger than any firmware release: it is not one.");
        break;
    case ReleaseFile::Unfit::None:
        return;
    }
    showPlainMessage(parent, QMessageBox::Warning, MainWindow::tr("Warning"), text.arg(name));
}

} // namespace

void MainWindow::openReleaseFile(const QString &path)
{
    qDebug().noquote() << "release file given:" << path;
    if (refuseWhileBurning() || refuseWhileDownloading())
        return;
    if (const ReleaseFile::Unfit why = ReleaseFile::inspect(path); why != ReleaseFile::Unfit::None) {
        showNotARelease(this, why, path);
        return;
    }
    if (refuseOutsidePrivateFolder({firmwareCompressDir(), firmwareDecompressionDir()}) ||
        refuseWhilePackageRuns())
        return;
    ArchiveDownload::Request request;
    // Each path function creates its folder; the extraction needs both.
    request.localPath = firmwareArchivePath();
    firmwareDecompressionDir();
    request.releaseKey = m_releaseKey;
    request.brand = contentBrand();
    request.installedVersion = InstalledRelease::version(request.brand);
    const ReleaseFile::Outcome outcome = ReleaseFile::install(path, request);
    if (outcome.unfit != ReleaseFile::Unfit::None) {
        showNotARelease(this, outcome.unfit, path);
        return;
    }
    if (outcome.result == ArchiveDownload::Result::WriteError) {
        showMessageBox(this, QMessageBox::Critical, tr("Error"),
                       tr("The firmware release could not be copied into the working folder."));
        return;
    }
    if (outcome.result == ArchiveDownload::Result::OlderThanInstalled) {
        showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                       tr("This firmware release is older than the one already installed. It was not installed."));
        return;
    }
    // From here on exactly as after a download.
    onDownloadFinished(outcome.result, request.brand, outcome.verifiedVersion);
}

// A download locks the page's buttons until it and its extraction are over, and "DownLoad" with them.
bool MainWindow::refuseWhileDownloading()
{
    if (ui->btn_download->isEnabled())
        return false;
    qWarning() << "download running, release file refused";
    showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                   tr("A firmware release is being downloaded. Please try again once it has finished."));
    return true;
}

void MainWindow::acceptReleaseDrops()
{
    setAcceptDrops(true);
    // The status lines would take a dropped file's address as text in the window's place.
    const QList<QLineEdit *> lines = findChildren<QLineEdit *>();
    for (QLineEdit *line : lines)
        line->setAcceptDrops(false);
}

// Any drop of addresses is taken, so that one that is no single file can be told why it is refused.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) {
        qWarning() << "drop refused:" << urls;
        showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                       tr("Please drop a single firmware release file."));
        return;
    }
    event->acceptProposedAction();
    // Once the drop is over: the program the file came from waits for it to end.
    QTimer::singleShot(0, this, [this, path = urls.constFirst().toLocalFile()] { openReleaseFile(path); });
}
