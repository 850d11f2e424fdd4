/*
 * Implements the platform layer on POSIX. The library is found with dlopen, either in the
 * program's folder or in a list of distribution paths, and the output tree is written through file
 * descriptors. OutputFolder opens the target folder once, checks its owner and mode on that
 * descriptor, empties it, and makes a randomly named staging folder inside it. Every later item
 * call resolves the item's components from the staging descriptor with openat and O_NOFOLLOW, one
 * component at a time. commit moves each staged top-level entry into the folder and undoes those
 * moves at the first failure; release closes the descriptors and removes whatever staging tree is
 * left.
 */
#include "sevenzip/native.h"

#include "platform/filesystem_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>
#include <vector>

namespace SevenZip::Native {

namespace {

// Where distributions put the library; the first one that exists is the one loaded.
const char *const kSystemLibraries[] = {
    "/usr/lib/p7zip/7z.so",   "/usr/lib/7zip/7z.so",        "/usr/libexec/p7zip/7z.so",
    "/usr/lib64/p7zip/7z.so", "/usr/local/lib/p7zip/7z.so", "/usr/local/lib/7zip/7z.so",
};

// strerror text in the locale's encoding, used as the reason in extractError messages.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// For example, joined of a, b, c with count 2 gives "a/b", which names a parent folder in
// messages.
QString joined(const QStringList &components, qsizetype count)
{
    return components.mid(0, count).join(QLatin1Char('/'));
}

using Platform::Fd;

// Opens the first `count` components below `root` without following any link; missing folders are
// made when `create` is set. Invalid with errno set on failure.
Fd openFolder(int root, const QStringList &components, qsizetype count, bool create)
{
    // Works on a duplicate of root, so reset can close each step's folder without ever closing
    // root.
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(components.at(i));
        const auto open = [&] {
            return ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        };
        // Because of O_NOFOLLOW and O_DIRECTORY, a link fails here with ELOOP and a file with
        // ENOTDIR.
        int next = open();
        // On ENOENT the folder is made and opened again. EEXIST from mkdirat means something
        // appeared in between, and the second open then judges what it is.
        if (next < 0 && errno == ENOENT && create &&
            (::mkdirat(current.get(), name.constData(), 0755) == 0 || errno == EEXIST))
            next = open();
        // errno is saved before reset, whose close may change it, and is restored for the caller.
        const int error = errno;
        current.reset(next); // closes the folder before
        // On failure current holds the invalid value and the loop ends, so the caller gets an
        // invalid Fd with errno from the failed step.
        if (next < 0) {
            errno = error;
            break;
        }
    }
    return current;
}

QString folderFailure(int error)
{
    // A link or a file where a folder should be.
    return error == ELOOP || error == ENOTDIR || error == EEXIST ? QStringLiteral("not a folder")
                                                                 : systemError(error);
}

// Opens, and creates when needed, every component but the last. With a single component the count
// is 0, which just duplicates root.
Fd openParent(int root, const QStringList &components, bool create)
{
    Fd parent = openFolder(root, components, components.size() - 1, create);
    if (!parent.valid())
        throw extractError(QStringLiteral("cannot create folder"), joined(components, components.size() - 1),
                           folderFailure(errno));
    return parent;
}

// The archive's Unix mode when it has one, never with setuid, setgid or sticky, and never writable by
// group or others: the workspace lies in the temporary folder.
mode_t itemMode(const ItemMeta &meta, mode_t fallback)
{
    // 0x8000 marks a Unix mode in the high 16 bits. For example, attributes 0x81FF8000 carry mode
    // 0100777, and masking with 0755 gives 0755.
    if (!meta.hasAttributes || !(meta.attributes & 0x8000))
        return fallback;
    return static_cast<mode_t>(meta.attributes >> 16) & 0755;
}

// Keeps the access time; FILETIME counts 100 ns ticks from 1601, below 2^63 (see ItemMeta).
void fileTimes(const ItemMeta &meta, timespec times[2])
{
    // Both entries start as UTIME_OMIT, so a missing or out-of-range time leaves the existing
    // times untouched.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    constexpr std::int64_t kUnixEpochSeconds = 11644473600; // 1970-01-01 in seconds from 1601
    constexpr std::int64_t kTicksPerSecond = 10000000;
    // Tick counts of 2^63 and above turn negative here and are left out.
    const auto ticks = static_cast<std::int64_t>(meta.modified);
    if (!meta.hasModified || ticks < 0)
        return;
    // For example, 116444736000000000 ticks are 11644473600 seconds from 1601, which gives 0 on
    // the Unix side.
    const std::int64_t seconds = ticks / kTicksPerSecond - kUnixEpochSeconds;
    // Guards against a time_t too narrow to hold the seconds.
    if (seconds > std::numeric_limits<time_t>::max() || seconds < std::numeric_limits<time_t>::min())
        return;
    times[1].tv_sec = static_cast<time_t>(seconds);
    // The remainder, in 100 ns ticks, becomes nanoseconds, which always stays below 10^9.
    times[1].tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
}

[[noreturn]] void folderError(const QString &what, const QString &path, int error)
{
    throw extractError(what, path, folderFailure(error));
}

} // namespace

// A given path is used as it is. Otherwise the first existing candidate is loaded, the program's
// folder before the system paths, and the program's folder is tried only when an application
// object exists.
void *loadLibrary(const QString &path)
{
    QString file = path;
    if (file.isEmpty()) {
        QStringList candidates;
        if (QCoreApplication::instance())
            candidates.append(QCoreApplication::applicationDirPath() + QStringLiteral("/7z.so"));
        for (const char *system : kSystemLibraries)
            candidates.append(QString::fromLatin1(system));
        for (const QString &candidate : std::as_const(candidates)) {
            if (QFileInfo::exists(candidate)) {
                file = candidate;
                break;
            }
        }
        if (file.isEmpty())
            return nullptr;
    }
    // RTLD_NOW resolves every symbol at load time, so a library with missing dependencies fails
    // here; RTLD_LOCAL keeps its symbols out of later lookups.
    return ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
}

Symbol findSymbol(void *library, const char *name)
{
    return reinterpret_cast<Symbol>(::dlsym(library, name));
}

void unloadLibrary(void *library)
{
    ::dlclose(library);
}

// Here the library exports its own SysAllocString and SysFreeString, so strings handed to it come
// from the allocator it frees them with.
bool findStringFunctions(void *library, Library::Private &d)
{
    d.allocString = reinterpret_cast<SysAllocStringFunction>(findSymbol(library, "SysAllocString"));
    d.freeString = reinterpret_cast<SysFreeStringFunction>(findSymbol(library, "SysFreeString"));
    return d.allocString && d.freeString;
}

OutputFile::~OutputFile()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

// Loops because write may take fewer bytes than asked; an interrupted call is retried.
void OutputFile::write(const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(m_handle), bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw extractError(QStringLiteral("cannot write"), m_path, systemError(errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::finish(const ItemMeta &meta)
{
    // m_handle becomes -1 first, so the destructor never closes the descriptor a second time,
    // whatever happens below.
    const int fd = static_cast<int>(std::exchange(m_handle, -1));
    timespec times[2];
    fileTimes(meta, times);
    // Without a Unix mode a file gets 0644; futimens is skipped when fchmod fails.
    const bool applied = ::fchmod(fd, itemMode(meta, 0644)) == 0 && ::futimens(fd, times) == 0;
    // The error of fchmod or futimens is kept here, since close may overwrite errno.
    const int error = errno;
    // A failing close is reported before a metadata error, since the written data may not have
    // reached the file.
    if (::close(fd) != 0 && errno != EINTR)
        throw extractError(QStringLiteral("cannot write"), m_path, systemError(errno));
    if (!applied)
        throw extractError(QStringLiteral("cannot set mode or time of"), m_path, systemError(error));
}

// The folder is opened once, without following a link, and checked on what was opened: a folder that
// another user made, or one that others may write to, could be changed under the extraction.
void OutputFolder::open()
{
    const QString &path = m_path;
    const int root =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        folderError(QStringLiteral("cannot open folder"), path, errno);
    // Stored at once, so release closes it when a later check throws.
    m_root = root;
    struct stat status = {};
    if (!Platform::isOwnEntry(root, S_IFDIR, status))
        throw extractError(QStringLiteral("folder is not this user's own"), path);
    // Exactly 0700 is accepted; for example, 0750 or 01700 is refused, and the message shows the
    // mode in octal.
    if ((status.st_mode & 07777) != S_IRWXU)
        throw extractError(QStringLiteral("folder is not private"), path,
                           QStringLiteral("mode %1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (!Platform::emptyFolderAt(root))
        throw extractError(QStringLiteral("cannot empty folder"), path, systemError(errno));
    // Stops once a staging folder is open or kStagingAttempts names have been tried; only EEXIST
    // moves on to a new name.
    for (int attempt = 0; attempt < kStagingAttempts && m_staging < 0; ++attempt) {
        const QString name = stagingName();
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(root, encoded.constData(), S_IRWXU) != 0) {
            if (errno == EEXIST)
                continue;
            folderError(QStringLiteral("cannot create folder"), name, errno);
        }
        // Recorded before the open, so release removes the new folder even if opening it fails.
        m_stagingName = name;
        m_staging = ::openat(root, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_staging < 0)
            folderError(QStringLiteral("cannot open folder"), name, errno);
    }
    if (m_staging < 0)
        throw extractError(QStringLiteral("cannot create folder"), path, QStringLiteral("no free name"));
}

OutputFolder::~OutputFolder()
{
    release();
}

// Closes staging, removes the staging tree relative to root, and only then closes root, since the
// removal needs root. After a full commit the name is empty and nothing is removed.
void OutputFolder::release() noexcept
{
    if (m_staging >= 0)
        ::close(static_cast<int>(m_staging));
    if (!m_stagingName.isEmpty())
        Platform::removeTreeAt(static_cast<int>(m_root), QFile::encodeName(m_stagingName).constData());
    if (m_root >= 0)
        ::close(static_cast<int>(m_root));
    m_staging = m_root = -1;
}

// The staged entries move one by one; a failure moves back those moved already.
void OutputFolder::commit()
{
    const int staging = static_cast<int>(m_staging);
    const int root = static_cast<int>(m_root);
    std::vector<QByteArray> names;
    // fdopendir takes ownership of the descriptor it is given, so a duplicate is passed and
    // closedir leaves m_staging open.
    DIR *dir = ::fdopendir(::fcntl(staging, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        folderError(QStringLiteral("cannot read folder"), m_stagingName, errno);
    ::rewinddir(dir);
    // All names are collected before any move, so the renames cannot disturb the listing.
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);

    std::vector<QByteArray> moved;
    for (const QByteArray &name : names) {
        // Nothing else writes in the private folder, so a free name stays free until the move.
        struct stat status = {};
        // Any existing entry, link or not, counts as taken, because renameat alone would silently
        // replace a file at that name.
        const bool taken = ::fstatat(root, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!taken && ::renameat(staging, name.constData(), root, name.constData()) == 0) {
            moved.push_back(name);
            continue;
        }
        // When the name was taken, errno from fstatat is not used; EEXIST reports the entry that
        // is already there.
        const int error = taken ? EEXIST : errno;
        // Undone newest first, returning the folder to its state before commit; the error reported
        // is the original one.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            ::renameat(root, it->constData(), staging, it->constData());
        throw extractError(QStringLiteral("cannot move into place"), QFile::decodeName(name),
                           systemError(error));
    }
    ::close(staging);
    // Marked closed so release does not close it again.
    m_staging = -1;
    // The staging folder is empty now. If removing it succeeds, the name is cleared so release
    // skips it; if not, release removes it.
    if (::unlinkat(root, QFile::encodeName(m_stagingName).constData(), AT_REMOVEDIR) == 0)
        m_stagingName.clear();
}

void OutputFolder::makeDirectories(const QStringList &components)
{
    // The descriptor only proves that every step is a real folder; it closes at once.
    if (!openFolder(static_cast<int>(m_staging), components, components.size(), true).valid())
        throw extractError(QStringLiteral("cannot create folder"), components.join(QLatin1Char('/')),
                           folderFailure(errno));
}

std::unique_ptr<OutputFile> OutputFolder::createFile(const QStringList &components)
{
    const QString path = components.join(QLatin1Char('/'));
    // Missing parents are made inside staging; a link or file on the way fails.
    const Fd parent = openParent(static_cast<int>(m_staging), components, true);
    const QByteArray name = QFile::encodeName(components.last());
    // A fresh file each time: whatever was there (a link, a file linked elsewhere) is not written through.
    if (::unlinkat(parent.get(), name.constData(), 0) != 0 && errno != ENOENT)
        throw extractError(QStringLiteral("cannot replace"), path,
                           errno == EISDIR ? QStringLiteral("a folder is in the way") : systemError(errno));
    int fd;
    do {
        // O_EXCL with O_NOFOLLOW refuses anything that appeared at the name after the unlink. The
        // file starts at 0600, and finish sets its final mode.
        fd = ::openat(parent.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw extractError(QStringLiteral("cannot create"), path, systemError(errno));
    return std::make_unique<OutputFile>(fd, path);
}

void OutputFolder::setDirectoryMeta(const QStringList &components, const ItemMeta &meta)
{
    const QString path = components.join(QLatin1Char('/'));
    // Nothing is created here, so the folder must already exist from makeDirectories.
    const Fd folder = openFolder(static_cast<int>(m_staging), components, components.size(), false);
    timespec times[2];
    // fileTimes leaves both times as omitted when no time is stored. For example, a stored mode
    // 0555 is set as 0755 once the owner bits below are added.
    fileTimes(meta, times);
    // The owner keeps full access, or the workspace could not be removed again.
    if (!folder.valid() || ::fchmod(folder.get(), itemMode(meta, 0755) | 0700) != 0 ||
        ::futimens(folder.get(), times) != 0)
        throw extractError(QStringLiteral("cannot set mode or time of"), path, systemError(errno));
}

void OutputFolder::makeSymlink(const QStringList &components, const QString &target, const ItemMeta &meta)
{
    const QString path = components.join(QLatin1Char('/'));
    const Fd parent = openParent(static_cast<int>(m_staging), components, true);
    const QByteArray name = QFile::encodeName(components.last());
    const QByteArray text = QFile::encodeName(target);
    // Anything but a folder at the name is removed first, since symlinkat fails on an existing
    // entry.
    if (::unlinkat(parent.get(), name.constData(), 0) != 0 && errno != ENOENT)
        throw extractError(QStringLiteral("cannot replace"), path,
                           errno == EISDIR ? QStringLiteral("a folder is in the way") : systemError(errno));
    timespec times[2];
    fileTimes(meta, times);
    // The target text is written as given, and the time is set on the link itself through
    // AT_SYMLINK_NOFOLLOW.
    if (::symlinkat(text.constData(), parent.get(), name.constData()) != 0 ||
        ::utimensat(parent.get(), name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw extractError(QStringLiteral("cannot create link"), path, systemError(errno));
}

} // namespace SevenZip::Native
