#pragma once

// Inside the 7-Zip binding: the few operations that differ between platforms (loading, the library's
// string allocator, writing the output tree), in native_posix.cpp and native_win.cpp, chosen by CMake.
// The interfaces, the callbacks and the extraction itself are shared.

#include "sevenzip/library_p.h"
#include "sevenzip/sevenzip.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace SevenZip {

// What an item carries besides its data.
struct ItemMeta
{
    bool hasAttributes = false;
    std::uint32_t attributes = 0; // Windows bits; Unix mode in the high half when 0x8000 is set
    bool hasModified = false;
    std::uint64_t modified = 0; // 100 ns ticks since 1601-01-01, below 2^63 (larger ones are dropped)
};

// Prefix of the hidden folder that an extraction writes into before its items are moved in place.
inline constexpr char kStagingPrefix[] = ".extracting-";
// Tries at a fresh staging name before giving up.
inline constexpr int kStagingAttempts = 100;
// A staging name: the prefix and six random letters or digits.
QString stagingName();

// "Could not extract the archive: <what> "<path>": <reason>", the path and reason made printable.
Error extractError(const QString &what, const QString &path, const QString &reason = QString());

// What each system does its own way.
namespace Native {

// The old POSIX builds of the library gave IUnknown a virtual destructor, which shifts every method
// slot; a library that cannot tell its layout is refused there. Windows builds never had one.
#ifdef _WIN32
inline constexpr bool kUnknownLayoutMeansOld = false;
#else
inline constexpr bool kUnknownLayoutMeansOld = true;
#endif

// Loads exactly `path`, or when it is empty the library this platform uses. nullptr on failure.
void *loadLibrary(const QString &path);
Symbol findSymbol(void *library, const char *name);
void unloadLibrary(void *library);
// Fills in the allocator whose strings the library frees (false when it cannot be found).
bool findStringFunctions(void *library, Library::Private &d);

// One file being written; closed when destroyed.
class OutputFile
{
public:
    OutputFile(std::intptr_t handle, const QString &path) : m_handle(handle), m_path(path) {}
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const void *data, std::size_t size); // throws Error
    void finish(const ItemMeta &meta);              // applies mode and time, closes; throws Error

private:
    std::intptr_t m_handle;
    QString m_path;
};

// The extraction folder: checked once when opened (this user's own, no link, private), emptied, and
// written only through a fresh hidden staging folder inside it. Every operation takes the path
// components of an item, checked to be plain names already, and none follows a link on the way.
class OutputFolder
{
public:
    explicit OutputFolder(const QString &path); // throws Error
    ~OutputFolder();                            // removes the staging folder unless committed
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // All of these throw Error.
    void makeDirectories(const QStringList &components);
    // Replaces whatever is there: an existing entry is never written through.
    std::unique_ptr<OutputFile> createFile(const QStringList &components);
    void setDirectoryMeta(const QStringList &components, const ItemMeta &meta);
    void makeSymlink(const QStringList &components, const QString &target, const ItemMeta &meta);
    // Moves the staged entries into the folder; on failure those moved already go back, and the
    // staging folder is removed either way.
    void commit();

private:
    void open();             // the checks and the staging folder; throws Error
    void release() noexcept; // what the destructor does, also after a failed open

    QString m_path;
    QString m_stagingName;
    std::intptr_t m_root = -1;
    std::intptr_t m_staging = -1;
};

} // namespace Native
} // namespace SevenZip
