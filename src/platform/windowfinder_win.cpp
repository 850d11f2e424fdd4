#include "platform/windowfinder.h"

#include <windows.h>

#include <vector>

namespace Platform {

namespace {

// FindWindowW compares titles regardless of letter case; the caller asks for this title exactly.
bool hasTitle(HWND hwnd, const QString &title)
{
    // Room for one character more, so that a longer title does not pass as this one.
    std::vector<wchar_t> text(size_t(title.size()) + 2);
    const int length = GetWindowTextW(hwnd, text.data(), int(text.size()));
    return QString::fromWCharArray(text.data(), length) == title;
}

} // namespace

FoundWindow findTopLevelWindow(const QString &title)
{
    const auto name = reinterpret_cast<LPCWSTR>(title.utf16());
    HWND hwnd = nullptr;
    while ((hwnd = FindWindowExW(nullptr, hwnd, nullptr, name))) {
        if (hasTitle(hwnd, title))
            return {reinterpret_cast<WId>(hwnd), IsWindowVisible(hwnd) != FALSE};
    }
    return {};
}

bool isWindow(WId id)
{
    return id != 0 && IsWindow(reinterpret_cast<HWND>(id)) != FALSE;
}

} // namespace Platform
