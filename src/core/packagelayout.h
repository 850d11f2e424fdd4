#pragma once

#include <QFileInfoList>
#include <QString>
#include <QStringList>

// A firmware package: the one folder a release archive holds, with the UI firmware versions under
// "JL", the DSP, fader and driver programs at fixed places. The packer checks a package against this
// layout before it publishes it; the updater finds the programs by it.
namespace PackageLayout {

// Every release archive is encrypted with this password.
QString archivePassword();

// Paths relative to the package's root.
QString uiVersionsFolder();
QString flashToolsFolder(const QString &uiVersion);
QString flashScript(const QString &uiVersion);
QString dspFolder();
QString dspTool();
QString faderTool();
QString driverInstaller();

// The UI firmware versions of the package at `root`: the folders under "JL", hidden ones left out.
QFileInfoList uiVersionFolders(const QString &root);
QStringList uiVersions(const QString &root);
// The greatest version in version order (V1.0.10 above V1.0.9); empty when there is none.
QString newestUiVersion(const QStringList &versions);

// The package in the workspace `unpackDir`: its one entry. Empty `root` and a `problem` for the log
// when the workspace holds anything else (nothing, or more than one entry).
struct Lookup
{
    QString root;
    QString problem;
};
Lookup findRoot(const QString &unpackDir);

// Everything about the package folder `root` that would break the updater; empty for a good package.
QStringList problems(const QFileInfo &root);

} // namespace PackageLayout
