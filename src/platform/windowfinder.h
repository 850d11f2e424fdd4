#pragma once

#include <QString>
#include <QtGui/qwindowdefs.h>

// Finds another program's top-level window by its exact title, so that the window can be embedded.
namespace Platform {

struct FoundWindow
{
    WId id = 0;
    // Shown on screen: mapped with all its ancestors (X11), IsWindowVisible (Windows).
    bool visible = false;
};

// A top-level window whose title is exactly `title`; id 0 when none. On X11 a visible one is preferred
// over a hidden one; on Windows the first the system reports is taken.
FoundWindow findTopLevelWindow(const QString &title);

// Whether `id` names an existing window.
bool isWindow(WId id);

} // namespace Platform
