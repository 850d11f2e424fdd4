#include "platform/hotplugwatcher.h"

namespace Platform {

// Without a way to hear of devices the port list changes only when refreshed by hand.
struct HotplugWatcher::Private
{
};

HotplugWatcher::HotplugWatcher(QObject *parent) : QObject(parent) {}

HotplugWatcher::~HotplugWatcher() = default;

void HotplugWatcher::handleNativeMessage(const QByteArray &, void *) {}

} // namespace Platform
