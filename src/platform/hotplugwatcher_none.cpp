#include "platform/hotplugwatcher.h"

struct HotplugWatcher::Private
{
};

HotplugWatcher::HotplugWatcher(QObject *parent) : QObject(parent) {}

HotplugWatcher::~HotplugWatcher() = default;
