/*
 * Extracts archive entries onto a Windows disk and loads the 7-Zip library together with the
 * system string functions it needs. Callers can screen each path component first, rejecting names
 * Windows would reinterpret. OutputFolder walks each entry's parent folders from the root,
 * creating missing ones and refusing any step that is not a real folder or is a reparse point. It
 * removes a file or link already at the destination, creates the file exclusively and hands the
 * handle to OutputFile. OutputFile writes in chunks, then sets the modification time and closes
 * the handle in finish. Failures are thrown as extractError with the path relative to the root.
 */
#include "platform/sevenzip_p.h"

#include <QDir>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <utility>

namespace SevenZip::Platform {

namespace {

// Not in every SDK's headers: links without administrator rights (developer mode).
constexpr DWORD kAllowUnprivilegedLink = 0x2;

// Compared in isUnsafeComponent against the upper-cased part before the first dot, so "nul.txt"
// and "Com1" match as well.
const char *const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Qt's forward slashes become backslashes before the wide string reaches the Win32 calls.
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString systemError(DWORD error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer passed, hence the cast of `&text`. Language 0 lets the system choose. On failure
    // `text` stays null and the message falls back to "error N".
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message;
}

// SetFileTime reads the value as 100-nanosecond intervals since 1601, split into 32-bit halves:
// 0x0000000100000002 gives low 2 and high 1.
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
    // An entry without a stored time needs nothing and counts as success.
    if (!meta.hasModified)
        return true;
    // FILE_WRITE_ATTRIBUTES is enough for SetFileTime. BACKUP_SEMANTICS lets a folder be opened,
    // and OPEN_REPARSE_POINT opens a link rather than its target.
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const FILETIME modified = fileTime(meta.modified);
    // Null creation and access times leave those two unchanged.
    const bool set = SetFileTime(handle, nullptr, nullptr, &modified) != FALSE;
    CloseHandle(handle);
    return set;
}

// Removes a file or link that is in the way of a new entry; a folder stays and fails.
void removeExisting(const std::wstring &path, const QString &relative)
{
    // A missing path means there is nothing to remove.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A folder link carries both the directory and reparse flags, so it passes this check and
    // RemoveDirectoryW deletes the link itself.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink)
        throw extractError(QStringLiteral("cannot replace"), relative,
                           QStringLiteral("a folder is in the way"));
    // DeleteFileW refuses read-only files, so the flag is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed)
        throw extractError(QStringLiteral("cannot replace"), relative, systemError(GetLastError()));
}

} // namespace

void *loadLibrary(const QString &path)
{
    // By name: the system's search order starts in the program's folder.
    const std::wstring file = path.isEmpty() ? std::wstring(L"7z.dll") : native(path);
    return LoadLibraryW(file.c_str());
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
    // GetModuleHandleW takes no reference, and the LoadLibraryW fallback is not freed here, so the
    // module stays loaded for the functions stored below.
    if (!oleaut)
        oleaut = LoadLibraryW(L"oleaut32.dll");
    if (!oleaut)
        return false;
    d.allocString = reinterpret_cast<SysAllocStringFunction>(findSymbol(oleaut, "SysAllocString"));
    d.freeString = reinterpret_cast<SysFreeStringFunction>(findSymbol(oleaut, "SysFreeString"));
    // Both functions are required; one alone counts as failure.
    return d.allocString && d.freeString;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Drive letters and streams (':'), names the system would trim into something else ("..." or ".. "
// become ".."), characters it rejects, and device names that would reach a device instead of a file.
bool isUnsafeComponent(const QString &component)
{
    for (const QChar c : component) {
        // Control characters below 0x20 and the characters Win32 rejects in names.
        if (c.unicode() < 0x20 || QStringLiteral(":<>\"|?*").contains(c))
            return true;
    }
    if (component.endsWith(QLatin1Char('.')) || component.endsWith(QLatin1Char(' ')))
        return true;
    // Only the part before the first dot counts, trimmed and upper-cased: "aux .tar.gz" gives
    // "AUX" and is unsafe.
    const QString base = component.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    for (const char *device : kDeviceNames) {
        if (base == QLatin1String(device))
            return true;
    }
    return false;
}

OutputFile::~OutputFile()
{
    // -1 means finish already took the handle, so it is never closed twice.
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void OutputFile::write(const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // WriteFile takes a DWORD count, so writes are capped at 1 GiB: 3 GiB goes out in three
        // calls. Each pass advances by the bytes actually written.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes, chunk, &written, nullptr))
            throw extractError(QStringLiteral("cannot write"), m_path, systemError(GetLastError()));
        bytes += written;
        size -= written;
    }
}

// Attributes are not applied: a read-only or hidden entry would keep the workspace from being removed.
void OutputFile::finish(const ItemMeta &meta)
{
    // The handle is detached first, so the destructor will not close it again even if this method
    // throws.
    const HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(m_handle, -1));
    const FILETIME modified = fileTime(meta.modified);
    const bool timeSet = !meta.hasModified || SetFileTime(handle, nullptr, nullptr, &modified) != FALSE;
    // Saved before CloseHandle, which may overwrite the last error. It is only used when setting
    // the time failed.
    const DWORD error = GetLastError();
    // A close failure is reported before a time failure.
    if (!CloseHandle(handle))
        throw extractError(QStringLiteral("cannot write"), m_path, systemError(GetLastError()));
    if (!timeSet)
        throw extractError(QStringLiteral("cannot set time of"), m_path, systemError(error));
}

OutputFolder::OutputFolder(const QString &path) : m_path(path)
{
    if (!QDir().mkpath(path))
        throw extractError(QStringLiteral("cannot create folder"), path);
}

OutputFolder::~OutputFolder() = default;

// Each folder on the way is made when missing; a link or a file there fails.
void OutputFolder::makeDirectories(const QStringList &components)
{
    // Checks grow from the root one component at a time: ["a","b"] checks root/a, then root/a/b.
    QString path = m_path;
    for (qsizetype i = 0; i < components.size(); ++i) {
        path += QLatin1Char('/') + components.at(i);
        const std::wstring name = native(path);
        DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // ERROR_ALREADY_EXISTS is tolerated if something appeared between the check and the
            // create. The attributes are read again and checked below.
            if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                throw extractError(QStringLiteral("cannot create folder"),
                                   components.mid(0, i + 1).join(QLatin1Char('/')),
                                   systemError(GetLastError()));
            attributes = GetFileAttributesW(name.c_str());
        }
        // A reparse point fails even when it leads to a folder, so later entries are never written
        // through a link.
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
    // Every component but the last must be a folder.
    makeDirectories(components.mid(0, components.size() - 1));
    const std::wstring path = native(m_path + QLatin1Char('/') + relative);
    removeExisting(path, relative);
    // CREATE_NEW fails if anything is still at the path, and share mode 0 keeps other openers out
    // while writing.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw extractError(QStringLiteral("cannot create"), relative, systemError(GetLastError()));
    // The handle travels as an integer, and OutputFile now owns it.
    return std::make_unique<OutputFile>(reinterpret_cast<std::intptr_t>(handle), relative);
}

void OutputFolder::setDirectoryMeta(const QStringList &components, const ItemMeta &meta)
{
    const QString relative = components.join(QLatin1Char('/'));
    // setModified returns true without a stored time, so GetLastError is read only after a real
    // failure.
    if (!setModified(native(m_path + QLatin1Char('/') + relative), meta))
        throw extractError(QStringLiteral("cannot set time of"), relative, systemError(GetLastError()));
}

void OutputFolder::makeSymlink(const QStringList &components, const QString &target, const ItemMeta &meta)
{
    const QString relative = components.join(QLatin1Char('/'));
    const QStringList parent = components.mid(0, components.size() - 1);
    makeDirectories(parent);
    const QString parentPath = m_path + QLatin1Char('/') + parent.join(QLatin1Char('/'));
    const std::wstring path = native(m_path + QLatin1Char('/') + relative);
    removeExisting(path, relative);
    // The system needs to know whether the link stands for a folder.
    const DWORD targetAttributes = GetFileAttributesW(native(parentPath + QLatin1Char('/') + target).c_str());
    DWORD flags = kAllowUnprivilegedLink;
    if (targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // The target is stored as written, with native separators and not resolved. If the link is
    // made but its time cannot be set, the error reported is the one from setModified.
    if (!CreateSymbolicLinkW(path.c_str(), native(target).c_str(), flags) || !setModified(path, meta))
        throw extractError(QStringLiteral("cannot create link"), relative, systemError(GetLastError()));
}

// Reading a link's target needs its reparse data; any link already there counts as unreadable.
std::optional<QString> OutputFolder::symlinkTarget(const QStringList &components) const
{
    // Only the attributes are examined, and no reparse data is read.
    const DWORD attributes =
        GetFileAttributesW(native(m_path + QLatin1Char('/') + components.join(QLatin1Char('/'))).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    // Nothing there, or a non-link, gives nullopt. Any link gives an empty string.
    return QString();
}

} // namespace SevenZip::Platform
