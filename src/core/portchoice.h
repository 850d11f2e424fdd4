#pragma once

#include "platform/serialports.h"

#include <QList>
#include <QString>

// Which of the system's serial ports is the mixer, and how ports are shown in the port list.
namespace PortChoice {

// The mixer's USB serial interface, by its vendor and product ids.
bool isMixerPort(const Platform::SerialPortEntry &port);
// The last mixer port in the list; -1 when there is none.
int preferredIndex(const QList<Platform::SerialPortEntry> &ports);
// "<port name> (<description>)", or the name alone without a description.
QString entryText(const Platform::SerialPortEntry &port);

} // namespace PortChoice
