#include "platform/modulefolders.h"

#include <QCoreApplication>

namespace Platform {

// Installed as <prefix>/bin/<program> with its modules in <prefix>/lib; Qt's library paths name the
// folders that a packaged build keeps them in.
QStringList moduleFolders()
{
    return QStringList{QCoreApplication::applicationDirPath() + QStringLiteral("/../lib")} +
           QCoreApplication::libraryPaths();
}

} // namespace Platform
