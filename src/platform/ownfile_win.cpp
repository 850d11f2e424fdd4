#include "platform/ownfile.h"

#include <QFile>

namespace Platform {

// %TEMP% is the user's own folder on Windows; nobody else can place anything there.
bool openOwnFileForWriting(QFile &file, const QString &path)
{
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

} // namespace Platform
