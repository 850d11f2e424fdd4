#pragma once

#include "sevenzip/archiverules.h"

#include <QString>

#include <memory>
#include <stdexcept>

// Our own binding over the 7-Zip shared library (7z.so / 7z.dll), loaded at run time.
namespace SevenZip {

// Every failure of the binding: the library, the archive or the output folder.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The loaded library; unloaded when destroyed.
class Library
{
public:
    // Loads the library this platform uses: "7z.dll" by name on Windows; elsewhere "7z.so" beside the
    // program, else the first one found in the system's 7-Zip folders. Throws Error when it cannot be
    // loaded, lacks CreateObject or has the old interface layout.
    Library();
    // Loads exactly this file (throws Error when it cannot be loaded).
    explicit Library(const QString &path);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // What the binding's own files know of the loaded library (sevenzip/library_p.h).
    struct Private;

private:
    friend class Extractor;
    const std::unique_ptr<Private> d;
};

// Extracts every item of a 7z archive into a folder, keeping the stored relative paths.
class Extractor
{
public:
    Extractor(const Library &library, const QString &password, const Limits &limits = Limits());
    // Opens the archive as 7z with the password and replaces the content of `folder` with its items,
    // with folders, modes and modification times. `folder` must exist as this user's own private
    // folder (on POSIX: no link, owner only, mode 0700); it is emptied, never removed. The items are
    // written to a hidden staging folder inside it and moved into it only when every one of them was
    // extracted whole, so a failure leaves it empty. Throws Error on any failure, including an item
    // path or a link that leads outside `folder`, a name the system would store differently, two items
    // with one name and an archive beyond the limits (archiverules.h); nothing is ever written outside
    // `folder`.
    void extract(const QString &archivePath, const QString &folder) const;

private:
    const Library &m_library;
    QString m_password;
    Limits m_limits;
};

} // namespace SevenZip
