#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What the Linux tests of the 7-Zip binding and of the window's extraction share: releases packed with
// the 7z program, trees and their snapshots, and a library placed beside the test program.

extern const QString releasePassword;

QByteArray nativePath(const QString &path);
bool writeFile(const QString &path, const QByteArray &data, mode_t mode = 0644);
QByteArray randomBytes(qsizetype size);

// Runs the 7z program; a failure prints what it said.
bool run7z(const QString &workingDir, const QStringList &arguments);
// Packs `sources` (relative to `dir`) into `archive` with the release password.
bool pack(const QString &dir, const QString &archive, const QStringList &sources,
          const QStringList &options = {"-mhe=on"});

// Every entry below `root` (except the subtree `skip`) with what extraction has to reproduce: type and
// mode, content digest and modification time, or the target of a link.
QStringList snapshot(const QString &root, const QString &skip = QString());

// The shape of a release: one package folder with executables, data, empty folders, links inside the
// package and names beyond ASCII.
bool makePackageTree(const QString &root);

// The folder as the extraction wants it: this user's own, private.
bool makePrivateFolder(const QString &path);

// The file of the loaded library that holds `address`.
QString pathOfLibraryWith(const void *address);

// "7z.so" beside the test program, a link to `target`, which the binding loads first; removed again by
// removeLibraryBesideProgram.
bool placeLibraryBesideProgram(const QString &target);
void removeLibraryBesideProgram();
