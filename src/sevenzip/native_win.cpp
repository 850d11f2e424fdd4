/*
 * Implements the platform layer on Windows. The library is loaded only by absolute path, from the
 * program's folder or the given path, and strings use the system's OLE allocator. OutputFolder
 * checks and empties the target folder, then creates a hidden staging folder with a random name.
 * Every item operation builds its full path from the folder, the staging name and the item's
 * components, passed through longPath. commit moves each staged top-level entry with MoveFileExW
 * and moves the entries back at the first failure; release removes the staging tree when commit
 * has not.
 */
#include "sevenzip/native.h"

#include "platform/filesystem.h"
#include "platform/filesystem_p.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace SevenZip::Native {

namespace {

// Not in every SDK's headers: links without administrator rights (developer mode).
constexpr DWORD kAllowUnprivilegedLink = 0x2;

using Platform::longPath;

// FormatMessageW allocates the buffer, and LocalFree releases it; when no text is found, the
// numeric code is shown instead.
QString systemError(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message;
}

// For example, 4294967301 ticks give a high half of 1 and a low half of 5.
FILETIME fileTime(std::uint64_t ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// Sets the modification time of the entry itself, never of what a link points to.
bool setModified(const std::wstring &path, const ItemMeta &meta)
{
    if (!meta.hasModified)
        return true;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, and FILE_FLAG_BACKUP_SEMANTICS lets the
    // call open a folder at all.
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const FILETIME modified = fileTime(meta.modified);
    // Only the last-write time is set; the creation and access times are passed as null and stay
    // as they are.
    const bool set = SetFileTime(handle, nullptr, nullptr, &modified) != FALSE;
    CloseHandle(handle);
    return set;
}

// Removes a file or link that is in the way of a new entry; a folder stays and fails.
void removeExisting(const std::wstring &path, const QString &relative)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing entry leaves nothing to remove.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link to a folder carries both bits and passes here; RemoveDirectoryW then removes the
    // link, not its target.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink)
        throw extractError(QStringLiteral("cannot replace"), relative,
                           QStringLiteral("a folder is in the way"));
    // A read-only file cannot be deleted, so the bit is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed)
        throw extractError(QStringLiteral("cannot replace"), relative, systemError(GetLastError()));
}

// An item's place inside the staging folder.
QString stagedPath(const QString &root, const QString &staging, const QStringList &components)
{
    return root + QLatin1Char('/') + staging + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

// The names directly inside a folder.
QStringList entriesOf(const std::wstring &folder)
{
    QStringList names;
    WIN32_FIND_DATAW found;
    // FindExInfoBasic leaves out the short alternate names, which are not needed.
    const HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        throw extractError(QStringLiteral("cannot read folder"), QString::fromStdWString(folder),
                           systemError(GetLastError()));
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

} // namespace

// Only the copy beside the program: never the current folder or a folder on PATH, where anyone could
// put a library of that name. Its own dependencies come from there and from the system folder.
void *loadLibrary(const QString &path)
{
    // An empty path with no application object leaves nothing to load.
    const QString file = path.isEmpty() && QCoreApplication::instance()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/7z.dll")
                             : path;
    if (file.isEmpty())
        return nullptr;
    // Made absolute because LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a fully qualified name.
    const std::wstring name = QDir::toNativeSeparators(QDir(file).absolutePath()).toStdWString();
    return LoadLibraryExW(name.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                              LOAD_LIBRARY_SEARCH_SYSTEM32);
}

Symbol findSymbol(void *library, const char *name)
{
    return reinterpret_cast<Symbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void *library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

bool findStringFunctions(void *, Library::Private &d)
{
    // The library takes its strings from the system's allocator, which it has loaded already.
    HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
    // When the library is not yet in the process, it is loaded from the system folder only.
    if (!oleaut)
        oleaut = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!oleaut)
        return false;
    d.allocString = reinterpret_cast<SysAllocStringFunction>(findSymbol(oleaut, "SysAllocString"));
    d.freeString = reinterpret_cast<SysFreeStringFunction>(findSymbol(oleaut, "SysFreeString"));
    return d.allocString && d.freeString;
}

OutputFile::~OutputFile()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void OutputFile::write(const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // WriteFile takes a DWORD count, so large buffers go in pieces of at most 1 GiB.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes, chunk, &written, nullptr))
            throw extractError(QStringLiteral("cannot write"), m_path, systemError(GetLastError()));
        // A short write only advances; the loop carries on with the rest.
        bytes += written;
        size -= written;
    }
}

// Attributes are not applied: a read-only or hidden entry would keep the workspace from being removed.
void OutputFile::finish(const ItemMeta &meta)
{
    // m_handle becomes -1 first, so the destructor never closes the handle a second time.
    const HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(m_handle, -1));
    // Without a stored time, the file keeps the time it was written.
    const FILETIME modified = fileTime(meta.modified);
    const bool timeSet = !meta.hasModified || SetFileTime(handle, nullptr, nullptr, &modified) != FALSE;
    // Read before CloseHandle, which may change it; it matters only when timeSet is false.
    const DWORD error = GetLastError();
    if (!CloseHandle(handle))
        throw extractError(QStringLiteral("cannot write"), m_path, systemError(GetLastError()));
    if (!timeSet)
        throw extractError(QStringLiteral("cannot set time of"), m_path, systemError(error));
}

// The folder lies in this user's own temporary folder here; it must still be a real folder, no link.
void OutputFolder::open()
{
    if (!Platform::isOwnPrivateFolder(m_path))
        throw extractError(QStringLiteral("cannot open folder"), m_path, QStringLiteral("not a folder"));
    if (!Platform::emptyFolder(m_path))
        throw extractError(QStringLiteral("cannot empty folder"), m_path, systemError(GetLastError()));
    // Stops once a name is recorded or kStagingAttempts names have been tried; only an existing
    // name moves on to a new one.
    for (int attempt = 0; attempt < kStagingAttempts && m_stagingName.isEmpty(); ++attempt) {
        const QString name = stagingName();
        if (CreateDirectoryW(longPath(m_path + QLatin1Char('/') + name).c_str(), nullptr)) {
            m_stagingName = name;
            SetFileAttributesW(longPath(m_path + QLatin1Char('/') + name).c_str(), FILE_ATTRIBUTE_HIDDEN);
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw extractError(QStringLiteral("cannot create folder"), name, systemError(GetLastError()));
        }
    }
    if (m_stagingName.isEmpty())
        throw extractError(QStringLiteral("cannot create folder"), m_path, QStringLiteral("no free name"));
}

OutputFolder::~OutputFolder()
{
    release();
}

// Only the staging tree is removed; the target folder and the entries already committed stay.
void OutputFolder::release() noexcept
{
    if (!m_stagingName.isEmpty())
        Platform::removeTree(m_path + QLatin1Char('/') + m_stagingName);
}

void OutputFolder::commit()
{
    const QString staging = m_path + QLatin1Char('/') + m_stagingName;
    // All names are listed before any move, so the moves cannot disturb the listing.
    const QStringList names = entriesOf(longPath(staging));
    QStringList moved;
    for (const QString &name : names) {
        // Without MOVEFILE_REPLACE_EXISTING: an entry already there makes it fail.
        if (MoveFileExW(longPath(staging + QLatin1Char('/') + name).c_str(),
                        longPath(m_path + QLatin1Char('/') + name).c_str(), 0)) {
            moved.append(name);
            continue;
        }
        // Saved before the moves back change the last error.
        const DWORD error = GetLastError();
        // Undone newest first, so the folder returns to its state before commit.
        for (auto it = moved.crbegin(); it != moved.crend(); ++it)
            MoveFileExW(longPath(m_path + QLatin1Char('/') + *it).c_str(),
                        longPath(staging + QLatin1Char('/') + *it).c_str(), 0);
        throw extractError(QStringLiteral("cannot move into place"), name, systemError(error));
    }
    // The name is cleared only when the now empty staging folder is gone; otherwise release
    // removes it.
    if (RemoveDirectoryW(longPath(staging).c_str()))
        m_stagingName.clear();
}

// Each folder on the way is made when missing; a link or a file there fails.
void OutputFolder::makeDirectories(const QStringList &components)
{
    // Checks each prefix in turn: for a/b/c that is a, then a/b, then a/b/c.
    for (qsizetype i = 0; i < components.size(); ++i) {
        const std::wstring name = longPath(stagedPath(m_path, m_stagingName, components.mid(0, i + 1)));
        DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                throw extractError(QStringLiteral("cannot create folder"),
                                   components.mid(0, i + 1).join(QLatin1Char('/')),
                                   systemError(GetLastError()));
            // Read again after creating, so an entry that appeared in between is still judged by
            // the test below.
            attributes = GetFileAttributesW(name.c_str());
        }
        // A reparse point is refused even when it is a folder, so no step leads through a link or
        // junction.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw extractError(QStringLiteral("cannot create folder"),
                               components.mid(0, i + 1).join(QLatin1Char('/')),
                               QStringLiteral("not a folder"));
    }
}

std::unique_ptr<OutputFile> OutputFolder::createFile(const QStringList &components)
{
    const QString relative = components.join(QLatin1Char('/'));
    // With one component the parent list is empty and nothing is made.
    makeDirectories(components.mid(0, components.size() - 1));
    const std::wstring path = longPath(stagedPath(m_path, m_stagingName, components));
    removeExisting(path, relative);
    // CREATE_NEW fails if something appeared after removeExisting, and share mode 0 keeps other
    // handles off the file while it is written.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw extractError(QStringLiteral("cannot create"), relative, systemError(GetLastError()));
    return std::make_unique<OutputFile>(reinterpret_cast<std::intptr_t>(handle), relative);
}

void OutputFolder::setDirectoryMeta(const QStringList &components, const ItemMeta &meta)
{
    const QString relative = components.join(QLatin1Char('/'));
    // Only the time is set; the folder keeps the attributes it was made with.
    if (!setModified(longPath(stagedPath(m_path, m_stagingName, components)), meta))
        throw extractError(QStringLiteral("cannot set time of"), relative, systemError(GetLastError()));
}

void OutputFolder::makeSymlink(const QStringList &components, const QString &target, const ItemMeta &meta)
{
    const QString relative = components.join(QLatin1Char('/'));
    const QStringList parent = components.mid(0, components.size() - 1);
    makeDirectories(parent);
    const QString parentPath = stagedPath(m_path, m_stagingName, parent);
    const std::wstring path = longPath(stagedPath(m_path, m_stagingName, components));
    removeExisting(path, relative);
    // The system needs to know whether the link stands for a folder.
    const DWORD targetAttributes =
        GetFileAttributesW(longPath(parentPath + QLatin1Char('/') + target).c_str());
    // The target is looked up relative to the link's own folder; a missing target gives a file
    // link.
    DWORD flags = kAllowUnprivilegedLink;
    if (targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // The target stays relative, as stored.
    const std::wstring linkTarget = QDir::toNativeSeparators(target).toStdWString();
    if (!CreateSymbolicLinkW(path.c_str(), linkTarget.c_str(), flags)) {
        const DWORD error = GetLastError();
        // This error gets its own message telling what the system needs before it creates links.
        if (error == ERROR_PRIVILEGE_NOT_HELD)
            throw extractError(QStringLiteral("cannot create link"), relative,
                               QStringLiteral("symbolic links need Windows developer mode or administrator "
                                              "rights"));
        throw extractError(QStringLiteral("cannot create link"), relative, systemError(error));
    }
    // setModified opens the link itself, not its target.
    if (!setModified(path, meta))
        throw extractError(QStringLiteral("cannot create link"), relative, systemError(GetLastError()));
}

} // namespace SevenZip::Native
