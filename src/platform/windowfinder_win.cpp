#include "platform/windowfinder.h"

#include <windows.h>

namespace Platform {

FoundWindow findTopLevelWindow(const QString &title)
{
    const HWND hwnd = FindWindowW(nullptr, reinterpret_cast<LPCWSTR>(title.utf16()));
    if (!hwnd)
        return {};
    return {reinterpret_cast<WId>(hwnd), IsWindowVisible(hwnd) != FALSE};
}

bool isWindow(WId id)
{
    return id != 0 && IsWindow(reinterpret_cast<HWND>(id)) != FALSE;
}

} // namespace Platform
