#include "mainwindow.h"
#include "platform/filesystem.h"
#include "core/packagelayout.h"
#include "platform/sevenzip.h"
#include "core/settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QFileInfo>

QString MainWindow::findFirmwareRoot()
{
    const PackageLayout::Lookup package = PackageLayout::findRoot(firmwareDecompressionDir());
    if (!package.root.isEmpty())
        return package.root;
    qDebug() << "no firmware package:" << package.problem;
    showMessageBox(this, QMessageBox::Critical, tr("Error"), tr("Not found firmware!"));
    return QString();
}

void MainWindow::getUilist()
{
    ui->uiVersion->clear();
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return;

    const QFileInfoList folders = PackageLayout::uiVersionFolders(root);
    qDebug() << "workDir:" << root + QLatin1Char('/') + PackageLayout::uiVersionsFolder() << "dir.entryInfoList()"
             << folders;
    QStringList versions;
    for (const QFileInfo &folder : folders) {
        qDebug() << folder.absoluteFilePath();
        versions.append(folder.fileName());
    }
    if (!versions.isEmpty())
        ui->uiVersion->setText(PackageLayout::newestUiVersion(versions));
}

// Hidden and system entries too, or a stale workspace survives; links are removed, never followed, and
// a link in place of the folder itself is refused.
bool MainWindow::removeDirRecursively(const QString &path)
{
    const bool removed = Platform::removeTree(path);
    if (!removed && QFileInfo::exists(path))
        qWarning().noquote() << "could not remove" << Platform::SevenZip::printable(path);
    return removed;
}
