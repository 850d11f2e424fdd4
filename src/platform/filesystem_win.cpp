#include "platform/filesystem.h"
#include "platform/filesystem_p.h"

#include <QDir>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace Platform {

std::wstring longPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    if (native.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + native).toStdWString();
}

bool isPlainFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// A link is removed as itself: a folder link with RemoveDirectoryW, any other with DeleteFileW.
bool removeEntry(const std::wstring &path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) != FALSE
                                                   : DeleteFileW(path.c_str()) != FALSE;
}

// Without recursion: folders are listed as found and removed afterwards, deepest last found first.
bool removeContents(const std::wstring &root)
{
    std::vector<std::wstring> pending{root};
    std::vector<std::wstring> folders;
    while (!pending.empty()) {
        const std::wstring folder = std::move(pending.back());
        pending.pop_back();
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        bool ok = true;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            const DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                pending.push_back(path);
                folders.push_back(path);
            } else if (!removeEntry(path, attributes)) {
                ok = false;
            }
        } while (ok && FindNextFileW(search, &found));
        FindClose(search);
        if (!ok)
            return false;
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (!removeEntry(*it, GetFileAttributesW(it->c_str())))
            return false;
    }
    return true;
}

// Whether a running program keeps the entry from being removed. Removing a program's file fails only
// once some of the tree is gone; opening it for writing fails at once with a sharing violation, as does
// opening for removal a file or folder (a working folder) held without delete sharing. Nothing is
// written. A read-only file is asked for removal only: writing it would be refused anyway, and the
// package's files are never unpacked read-only.
bool isInUse(const std::wstring &path, DWORD attributes)
{
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    const DWORD access = DELETE | ((folder || (attributes & FILE_ATTRIBUTE_READONLY)) ? 0 : FILE_WRITE_DATA);
    const HANDLE entry =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry != INVALID_HANDLE_VALUE) {
        CloseHandle(entry);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The first entry below `root` in use, empty when none is; links are asked about themselves.
std::wstring firstInUse(const std::wstring &root)
{
    std::vector<std::wstring> pending{root};
    while (!pending.empty()) {
        const std::wstring folder = std::move(pending.back());
        pending.pop_back();
        std::vector<std::pair<std::wstring, DWORD>> entries;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                entries.emplace_back(folder + L"\\" + name, found.dwFileAttributes);
        } while (FindNextFileW(search, &found));
        // Asked once the search has let go of the folder.
        FindClose(search);
        for (const auto &[path, attributes] : entries) {
            if (isInUse(path, attributes))
                return path;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                pending.push_back(path);
        }
    }
    return std::wstring();
}

// Nothing is removed while anything is in use: removing stops at the first entry that fails, which
// would leave a package half gone.
bool removableContents(const std::wstring &folder)
{
    if (firstInUse(folder).empty())
        return true;
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
}

} // namespace

bool emptyFolder(const QString &path)
{
    const std::wstring folder = longPath(path);
    return isPlainFolder(folder) && removableContents(folder) && removeContents(folder);
}

bool removeTree(const QString &path)
{
    const std::wstring folder = longPath(path);
    return isPlainFolder(folder) && removableContents(folder) && removeContents(folder) &&
           removeEntry(folder, GetFileAttributesW(folder.c_str()));
}

QString entryInUse(const QString &path)
{
    const std::wstring folder = longPath(path);
    if (!isPlainFolder(folder))
        return QString();
    const std::wstring found = firstInUse(folder);
    // Shown as the user knows it, without the long form's prefix.
    return found.empty()
               ? QString()
               : QDir::fromNativeSeparators(QString::fromStdWString(found.substr(folder.size() + 1)));
}

void makePrivateFolder(const QString &path)
{
    QDir().mkpath(path);
}

bool isOwnPrivateFolder(const QString &path)
{
    return isPlainFolder(longPath(path));
}

} // namespace Platform
