#include "mainwindow.h"
#include "platform/filesystem.h"
#include "core/packagelayout.h"
#include "core/printable.h"
#include "core/settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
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

// Another user who can change a working folder could swap the archive before it is unpacked or the
// package before it runs: firmware work needs the folders it touches to be this user's alone.
bool MainWindow::refuseOutsidePrivateFolder(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (isPrivateWorkingFolder(folder))
            continue;
        qWarning() << "working folder" << folder << "is not private, firmware work refused";
        showMessageBox(this, QMessageBox::Warning, tr("Warning"),
                       tr("The working folder %1 is not private to you, so other users could change the "
                          "firmware in it. Firmware is not downloaded, unpacked or burned there.")
                           .arg(QDir::toNativeSeparators(folder)));
        return true;
    }
    return false;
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
        qWarning().noquote() << "could not remove" << escapeUnprintable(path);
    return removed;
}
