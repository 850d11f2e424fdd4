#pragma once

#include <QString>

class QFile;

// Writing a file in a folder that other users can write to as well (the log in the temporary folder).
namespace Platform {

// Opens `path` for writing, emptied, as a file of this user's own: never through a link, never a
// file that another user owns, a device, a pipe or a file with a second name elsewhere. The
// temporary folder may be shared with every other user, who could have put any of these there.
// False (and `file` closed) when the path is not such a file and cannot be made one.
bool openOwnFileForWriting(QFile &file, const QString &path);

} // namespace Platform
