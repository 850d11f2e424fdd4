#include "platform/writeback.h"

namespace Platform {

// Without a way to start write-back early the final sync does all of it.
void startWriteBack(QFileDevice &, qint64, qint64) {}

} // namespace Platform
