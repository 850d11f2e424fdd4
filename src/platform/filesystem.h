#pragma once

#include <QString>

#ifdef _WIN32
#include <string>
#endif

// Removing trees that hostile content may have shaped: any depth, any name length, links removed
// themselves and never followed. Each folder is reached relative to its parent's open handle, so a
// path's length never limits the depth and no link swapped in on the way is walked through.
namespace Platform {

// Removes everything inside the folder at `path`; the folder itself stays. False when `path` is not
// a folder of this user's own (a link there is refused) or when something could not be removed. What
// `entryInUse` finds keeps everything in place.
bool emptyFolder(const QString &path);

// Removes the folder at `path` with everything in it. False when it is missing, a link, or when
// something could not be removed (what was removed so far stays removed). What `entryInUse` finds
// keeps everything in place.
bool removeTree(const QString &path);

// The path, relative to the folder at `path`, of an entry that a running program keeps from being
// removed, or empty when there is none. On Windows a program's own file, its working folder and a file it
// holds without sharing its removal stay while it runs; on POSIX a running program never keeps anything from
// being removed.
QString entryInUse(const QString &path);

#ifdef _WIN32
// `path` made absolute in the long form, which takes paths beyond MAX_PATH and names exactly as given
// (no trimming of dots or blanks).
std::wstring longPath(const QString &path);
#else
// The same below an open folder descriptor: its content, or its entry `name` with everything in it.
bool emptyFolderAt(int folder);
bool removeTreeAt(int parent, const char *name);
#endif

} // namespace Platform
