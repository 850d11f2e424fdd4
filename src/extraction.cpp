#include "mainwindow.h"

#include "core/packagelayout.h"
#include "core/printable.h"
#include "platform/filesystem.h"
#include "sevenzip/sevenzip.h"
#include "core/settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

void MainWindow::on_btn_extract_clicked()
{
    extractArchive();
}

bool MainWindow::extractArchive()
{
    if (refuseWhileBurning() ||
        refuseOutsidePrivateFolder({firmwareCompressDir(), firmwareDecompressionDir()}) ||
        refuseWhilePackageRuns())
        return false;
    // Decided once, with its checks; emptied and written in place, never removed and made again, so
    // the workspace readers find the package exactly where it was written.
    const QString folder = firmwareDecompressionDir();
    if (!Platform::emptyFolder(folder))
        qWarning().noquote() << "could not empty" << escapeUnprintable(folder);
    const QString archive = firmwareArchivePath();
    if (!QFileInfo::exists(archive)) {
        showMessageBox(this, QMessageBox::Critical, tr("Error"), tr("File download failed!"));
        return false;
    }
    try {
        const SevenZip::Library library;
        SevenZip::Extractor(library, PackageLayout::archivePassword()).extract(archive, folder);
    } catch (const SevenZip::Error &error) {
        qDebug().noquote() << QStringLiteral("extra7zip error ") + error.message();
        showMessageBox(this, QMessageBox::Critical, tr("Error"), tr("File download failed!"));
        return false;
    }
    ui->progressBar_download->setValue(100);
    // The bar stays at 100 for a moment before the main page returns.
    QThread::sleep(1);
    ui->stackedWidget->setCurrentWidget(ui->page);
    return true;
}
