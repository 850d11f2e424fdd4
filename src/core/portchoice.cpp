/*
 * Finds the mixer among the listed serial ports by its USB vendor and product ids, and formats
 * port entries for the port list. preferredIndex applies isMixerPort to each entry in turn.
 */
#include "core/portchoice.h"

#include <algorithm>
#include <array>

namespace PortChoice {

namespace {

// The mixer's USB CDC interface, across its hardware revisions.
constexpr quint16 kMixerVendorId = 0x3654;
constexpr std::array<quint16, 3> kMixerProductIds = {0x5155, 0x1001, 0x4155};

} // namespace

bool isMixerPort(const Platform::SerialPortEntry &port)
{
    // Ports that report no ids, such as built-in UARTs, never match, even if an id field happens
    // to hold a matching value.
    return port.hasVendorId && port.hasProductId && port.vendorId == kMixerVendorId &&
           std::find(kMixerProductIds.begin(), kMixerProductIds.end(), port.productId) !=
               kMixerProductIds.end();
}

int preferredIndex(const QList<Platform::SerialPortEntry> &ports)
{
    int preferred = -1;
    // The loop does not stop at the first match, so the last mixer wins. For example, mixers at 0
    // and 2 give 2.
    for (int i = 0; i < ports.size(); ++i) {
        if (isMixerPort(ports.at(i)))
            preferred = i;
    }
    return preferred;
}

QString entryText(const Platform::SerialPortEntry &port)
{
    if (port.description.isEmpty())
        return port.portName;
    return port.portName + QStringLiteral(" (") + port.description + QLatin1Char(')');
}

} // namespace PortChoice
