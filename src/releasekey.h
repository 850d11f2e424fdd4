#pragma once

#include <QByteArray>

// The maker's public key that releases are verified with (an uncompressed P-256 point), as the build
// was given it; empty for a build without one, which verifies nothing.
QByteArray builtInReleaseKey();
