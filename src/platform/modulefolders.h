#pragma once

#include <QStringList>

namespace Platform {

// The folders that the program's own modules are looked for in, in order. A module is code that runs
// with the program's rights: only folders of the installation, and on Linux Qt's library paths, which
// hold the installed layout.
QStringList moduleFolders();

} // namespace Platform
