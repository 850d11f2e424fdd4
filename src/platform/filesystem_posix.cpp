#include "platform/filesystem.h"
#include "platform/filesystem_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isFolderAt(int parent, const char *name, unsigned char type)
{
    if (type != DT_UNKNOWN)
        return type == DT_DIR;
    struct stat status = {};
    return ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Removes every entry of the folder that is not a folder; the first subfolder met is left for the
// caller to descend into (`subfolder` empty when there is none).
bool removeFilesAt(int folder, std::string &subfolder)
{
    subfolder.clear();
    // The copy shares the read position with `folder`, hence the rewind.
    DIR *dir = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return false;
    ::rewinddir(dir);
    bool ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (isFolderAt(folder, name, entry->d_type)) {
            subfolder = name;
            break;
        }
        if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// A folder of ours that the archive left without owner access is opened and emptied all the same.
int openOwnSubfolder(int parent, const char *name)
{
    int fd = ::openat(parent, name, kFolderFlags);
    struct stat status = {};
    if (fd < 0 && errno == EACCES) {
        // Opened as a place only (O_PATH), which needs no access, to see whose it is.
        const Fd place(::openat(parent, name, O_PATH | kFolderFlags));
        if (place.valid() && isOwnEntry(place.get(), S_IFDIR, status) && ::fchmodat(parent, name, S_IRWXU, 0) == 0)
            fd = ::openat(parent, name, kFolderFlags);
    }
    if (fd >= 0 && isOwnEntry(fd, S_IFDIR, status) && (status.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, status.st_mode | S_IRWXU);
    return fd;
}

} // namespace

// Depth first without recursion and with one descriptor open: the way back up goes through "..",
// checked to be the folder that was left.
bool emptyFolderAt(int folder)
{
    struct Parent
    {
        dev_t device;
        ino_t inode;
        std::string childName;
    };
    std::vector<Parent> parents;
    Fd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return false;
    std::string subfolder;
    for (;;) {
        if (!removeFilesAt(current.get(), subfolder))
            return false;
        struct stat status = {};
        if (!subfolder.empty()) {
            const int child = openOwnSubfolder(current.get(), subfolder.c_str());
            if (child < 0 || ::fstat(current.get(), &status) != 0) {
                if (child >= 0)
                    ::close(child);
                return false;
            }
            parents.push_back({status.st_dev, status.st_ino, subfolder});
            current.reset(child);
            continue;
        }
        if (parents.empty())
            return true;
        const Parent &parent = parents.back();
        current.reset(::openat(current.get(), "..", kFolderFlags));
        if (current.get() < 0 || ::fstat(current.get(), &status) != 0 || status.st_dev != parent.device ||
            status.st_ino != parent.inode)
            return false;
        if (::unlinkat(current.get(), parent.childName.c_str(), AT_REMOVEDIR) != 0)
            return false;
        parents.pop_back();
    }
}

bool removeTreeAt(int parent, const char *name)
{
    const Fd folder(::openat(parent, name, kFolderFlags));
    return folder.valid() && emptyFolderAt(folder.get()) && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool emptyFolder(const QString &path)
{
    const Fd folder(::open(QFile::encodeName(path).constData(), kFolderFlags));
    struct stat status = {};
    return folder.valid() && isOwnEntry(folder.get(), S_IFDIR, status) && emptyFolderAt(folder.get());
}

bool removeTree(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const Fd parent(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.valid() && removeTreeAt(parent.get(), QFile::encodeName(info.fileName()).constData());
}

QString entryInUse(const QString &)
{
    return QString();
}

bool isOwnEntry(int fd, mode_t type, struct stat &status)
{
    return ::fstat(fd, &status) == 0 && (status.st_mode & S_IFMT) == type && status.st_uid == ::geteuid();
}

void makePrivateFolder(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    ::mkdir(QFile::encodeName(path).constData(), S_IRWXU);
}

// Opened as a place only (O_PATH): a folder of this user's that lacks their own access is still theirs
// to narrow to 0700.
bool isOwnPrivateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const Fd folder(::open(name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!folder.valid() || !isOwnEntry(folder.get(), S_IFDIR, status))
        return false;
    return (status.st_mode & 07777) == S_IRWXU || ::chmod(name.constData(), S_IRWXU) == 0;
}

} // namespace Platform
