#include "platform/endrequests.h"

namespace Platform {

// Windows asks a window program to end through its windows: the session's end reaches the
// application as a request to commit its data, which the window answers.
struct EndRequestWatcher::Private
{
};

EndRequestWatcher::EndRequestWatcher(QObject *parent) : QObject(parent) {}

EndRequestWatcher::~EndRequestWatcher() = default;

} // namespace Platform
