#pragma once

#include <QtGlobal>

class QFileDevice;

// Large downloads reach the disk while they are still coming in.
namespace Platform {

// Asks the system to start writing a range of a file to disk without waiting for it. A large file
// written in one go and then synced spends the whole sync waiting on the disk; written back while
// it is still being written, most of that wait overlaps with the writing.
void startWriteBack(QFileDevice &file, qint64 offset, qint64 length);

} // namespace Platform
