#pragma once

#include <QString>

// The highest release version this user has verified and installed, per brand: a server that later
// offers an older release (one the maker once published and signed) is not followed back. It lives in
// the user's own settings, never beside the program: the registry under
// HKEY_CURRENT_USER\Software\KV12R\Updater on Windows, ~/.config/KV12R/Updater.conf on Linux
// ($XDG_CONFIG_HOME when set), under the key "installed/<brand>".
namespace InstalledRelease {

inline constexpr char kOrganization[] = "KV12R";
inline constexpr char kApplication[] = "Updater";

// The version recorded for `brand` (as in V1.0.12); empty when none is.
QString version(const QString &brand);
// Records `version` for `brand` unless a newer one is recorded already.
void record(const QString &brand, const QString &version);

// Whether `candidate` is older than `installed` in the updater's version order. The same version is not
// older, however it is written (V2 and V2.0), so a release can be installed again on a second mixer;
// with nothing installed nothing is older.
bool isOlder(const QString &candidate, const QString &installed);
// The version a listed release name carries, for comparing with a recorded one: the name without its
// ".7z", whose digits would otherwise count as one more part of the version.
QString versionOfName(const QString &releaseName);

} // namespace InstalledRelease
