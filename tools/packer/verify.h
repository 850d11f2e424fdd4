#pragma once

#include <QString>

// The last step before a release goes live: the published archive checked as the updater will take it.
namespace Verify {

struct Request
{
    QString release;       // the archive in its brand folder
    QString publicKeyFile; // the P-256 public key the updaters are built with
    QString brand;         // empty: the name of the folder the release is published in
};

// Unpacks the release as the updater does and checks its layout, checks its signed statement and
// whether the folder's listing offers it as the newest; prints one line per check to standard output.
// True when every check passed; a problem that stops all checks (no archive, no key) is reported to
// standard error.
bool verify(const Request &request);

} // namespace Verify
