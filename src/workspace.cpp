#include "mainwindow.h"
#include "platform/filesystem.h"
#include "platform/sevenzip.h"
#include "settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

QString MainWindow::findFirmwareRoot()
{
    const QString unpackDir = firmwareDecompressionDir();
    const QStringList entries =
        QDir(unpackDir).entryList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    qDebug() << entries;
    if (entries.size() == 1)
        return unpackDir + QLatin1Char('/') + entries.first();
    showMessageBox(this, QMessageBox::Critical, tr("Error"), tr("Not found firmware!"));
    return QString();
}

void MainWindow::getUilist()
{
    ui->uiVersion->clear();
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return;

    const QString versionDir = root + QStringLiteral("/JL");
    const QFileInfoList entries = QDir(versionDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    qDebug() << "workDir:" << versionDir << "dir.entryInfoList()" << entries;
    QStringList versions;
    for (const QFileInfo &entry : entries) {
        qDebug() << entry.absoluteFilePath();
        versions.append(entry.fileName());
    }
    if (versions.isEmpty())
        return;
    // By version number, so that V1.0.10 wins over V1.0.9; names alone, since the package root's
    // own name may carry a version too.
    ui->uiVersion->setText(*std::max_element(versions.cbegin(), versions.cend(), &MainWindow::versionLess));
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
