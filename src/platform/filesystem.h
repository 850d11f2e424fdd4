#pragma once

#include <QString>

// Folders that hostile content may have shaped. Removing trees: any depth, any name length, links removed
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

// Makes the folder at `path` private to this user from the start (POSIX mode 0700, never widened for a
// moment), and the missing folders above it as usual; whatever is there already is left alone.
void makePrivateFolder(const QString &path);

// Whether `path` is this user's own private folder: a folder, no link to one, and on POSIX this user's
// and mode 0700 (narrowed to that when it was wider). On Windows the temporary folder lies in the
// user's own profile, where nobody else can place anything: a plain folder is enough.
bool isOwnPrivateFolder(const QString &path);

} // namespace Platform
