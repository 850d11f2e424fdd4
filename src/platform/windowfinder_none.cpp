#include "platform/windowfinder.h"

namespace WindowFinder {

Found findTopLevelWindow(const QString &)
{
    return {};
}

bool isWindow(WId id)
{
    return id != 0;
}

} // namespace WindowFinder
