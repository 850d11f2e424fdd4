#include "platform/modulefolders.h"

#include <QCoreApplication>

namespace Platform {

// The program's own folder alone: the folder above it, and Qt's library paths (which take folders from
// the environment and from where Qt was built), may be anyone's.
QStringList moduleFolders()
{
    return QStringList{QCoreApplication::applicationDirPath()};
}

} // namespace Platform
