/*
 * Finds no window; any nonzero handle counts as an existing one.
 */
#include "platform/windowfinder.h"

namespace Platform {

FoundWindow findTopLevelWindow(const QString &)
{
    return {};
}

bool isWindow(WId id)
{
    return id != 0;
}

} // namespace Platform
