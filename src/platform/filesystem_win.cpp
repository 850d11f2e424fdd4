#include "platform/filesystem.h"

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

namespace {

bool isPlainFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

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

} // namespace

bool emptyFolder(const QString &path)
{
    const std::wstring folder = longPath(path);
    return isPlainFolder(folder) && removeContents(folder);
}

bool removeTree(const QString &path)
{
    const std::wstring folder = longPath(path);
    return isPlainFolder(folder) && removeContents(folder) &&
           removeEntry(folder, GetFileAttributesW(folder.c_str()));
}

} // namespace Platform
