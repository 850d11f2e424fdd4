#pragma once

#include <QByteArray>
#include <QString>

// The maker's release key: made once, kept off the server, used by the packer to sign each release.
namespace Signing {

// Makes a P-256 key pair in `folder`: "release-key.pem" (private, readable by its owner only) and
// "release-key.pub.pem" (public, for the updater's build). Refuses to replace either. Empty on
// success, else the reason.
QString makeKey(const QString &folder);

// Signs `digest` (32 bytes) with the private key in `keyFile`: r and s, 32 bytes each. Refuses a key
// file that others may read, a public key and a key that is not P-256. Empty result with `problem` set
// on failure.
QByteArray sign(const QString &keyFile, const QByteArray &digest, QString *problem);

// The uncompressed point of the P-256 public key in the PEM file `keyFile` (65 bytes); empty with
// `problem` set when the file holds no such key.
QByteArray publicPoint(const QString &keyFile, QString *problem);

// The SHA-256 of the file at `path`, hashed as the updater hashes a release it downloads; empty when the
// file cannot be read.
QByteArray fileSha256(const QString &path);

} // namespace Signing
