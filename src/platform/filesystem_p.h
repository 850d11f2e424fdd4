#pragma once

// Inside our layer over the platform: what the file system code shares with the 7-Zip binding's native
// parts, each system its own, and nothing else needs.

#include <QString>

#ifdef _WIN32
#include <string>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#endif

namespace Platform {

#ifdef _WIN32

// `path` made absolute in the long form, which takes paths beyond MAX_PATH and names exactly as given
// (no trimming of dots or blanks).
std::wstring longPath(const QString &path);
// A folder, and no link (reparse point) to one.
bool isPlainFolder(const std::wstring &path);

#else

// One file descriptor, closed when destroyed.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The same as emptyFolder and removeTree below an open folder descriptor: its content, or its entry
// `name` with everything in it.
bool emptyFolderAt(int folder);
bool removeTreeAt(int parent, const char *name);

// Whether what is open at `fd` is this user's own and of the file type `type` (S_IFDIR, S_IFREG);
// `status` receives what the system said of it, for further checks.
bool isOwnEntry(int fd, mode_t type, struct stat &status);

#endif

} // namespace Platform
