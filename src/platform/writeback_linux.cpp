#include "platform/writeback.h"

#include <QFileDevice>

#include <fcntl.h>

namespace Platform {

void startWriteBack(QFileDevice &file, qint64 offset, qint64 length)
{
    // Only a hint: a failure here changes nothing, the final sync still reports real errors.
    if (file.flush() && file.handle() >= 0)
        ::sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
}

} // namespace Platform
