#pragma once

#include "platform/serialportlister.h"

#include <QList>
#include <QString>

// Which of the system's serial ports is the mixer, and how ports are shown in the port list.
namespace PortChoice {

// The mixer's USB serial interface, by its vendor and product ids.
bool isMixerPort(const SerialPortEntry &port);
// The last mixer port in the list; -1 when there is none.
int preferredIndex(const QList<SerialPortEntry> &ports);
// "<port name> (<description>)", or the name alone without a description.
QString entryText(const SerialPortEntry &port);

} // namespace PortChoice
