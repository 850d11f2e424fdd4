// Release signatures and hashes through Windows' CNG, with fixed P-256 vectors made elsewhere.
#include "platform/signatures.h"

#include <QtTest>

#include <algorithm>

namespace {

// Decodes a hex literal into raw bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Uncompressed public point, one 0x04 byte followed by 32-byte x and y coordinates. The rows below
// slice it at those offsets.
const char *const kKey = "04471c3e758c4904285bba7e53118ed0f524adeb0757d25bd2f8e7b0d76dfa714cdd520f7aca8a8b917acc37f51de8f0"
                         "c9bbe3ad858382e702dc25a12d09f7a858";
const char *const kOtherKey = "04ecf269583287f9c20ced5bb358f0005f2946e89ca7d0115cf4867eabec4e3185e9e66c446f58550ed2e8ce"
                              "0b093999ccf1e700df0e251e8a314e42812fd342c7";
// SHA-256 of "kv12r release".
const char *const kDigest = "c70b42d25afbc6fa8bb7b783ba91d62da9107ec14a3270fef124f3ca93360562";
// Raw 64-byte signature, r followed by s, each 32 bytes big-endian; this is the layout the r and s
// rows alter.
const char *const kSignature = "f8769e31bc1cb54eb928f8632d5c30ea485f3d504c5100a94d4a32b8fac5af5670418851e9043d686188"
                               "0359171a93a8c6cdf5bdd4a750d8af8716f1530b4d3a";
// The same signature with s replaced by n - s, which verifies as well.
const char *const kHighS = "f8769e31bc1cb54eb928f8632d5c30ea485f3d504c5100a94d4a32b8fac5af568fbe77ad16fbc2989e77fca6"
                           "e8e56c56f61904efd2704dac4432b3d1a957d817";
// Used as an r value exactly equal to the curve order. ECDSA requires r to be below the order, so
// this signature must be rejected.
const char *const kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Takes its argument by value and toggles the lowest bit of one byte, so the shared vectors stay
// intact between rows.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

class tst_SignaturesWin : public QObject
{
    Q_OBJECT

private slots:
    void verify_data();
    void verify();
    void sha256_data();
    void sha256();
};

void tst_SignaturesWin::verify_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");
    const QByteArray key = hex(kKey), digest = hex(kDigest), signature = hex(kSignature);
    QTest::newRow("valid") << key << digest << signature << true;
    QTest::newRow("valid, high s") << key << digest << hex(kHighS) << true;
    // Byte 31 is the digest's last byte, so even a one-bit change must fail.
    QTest::newRow("other digest") << key << flipped(digest, 31) << signature << false;
    // Byte 5 lies in r and byte 60 in s, so each half is tested on its own.
    QTest::newRow("r changed") << key << digest << flipped(signature, 5) << false;
    QTest::newRow("s changed") << key << digest << flipped(signature, 60) << false;
    QTest::newRow("other key") << hex(kOtherKey) << digest << signature << false;
    // Byte 64 is the last byte of y, so the altered point no longer satisfies the curve equation.
    QTest::newRow("point off the curve") << flipped(key, 64) << digest << signature << false;
    // A 33-byte compressed point (0x02 plus x) must be refused, since only the 65-byte
    // uncompressed form is accepted.
    QTest::newRow("compressed key") << QByteArray(1, '\x02') + key.mid(1, 32) << digest << signature << false;
    QTest::newRow("key prefix not 04") << QByteArray(1, '\x05') + key.mid(1) << digest << signature << false;
    QTest::newRow("zero signature") << key << digest << QByteArray(64, '\0') << false;
    QTest::newRow("r is the order") << key << digest << hex(kOrder) + signature.mid(32) << false;
    // Signatures of 63 and 65 bytes must fail on length alone, before r and s are split.
    QTest::newRow("short signature") << key << digest << signature.left(63) << false;
    QTest::newRow("long signature") << key << digest << signature + '\0' << false;
    QTest::newRow("short digest") << key << digest.left(31) << signature << false;
    // All three inputs empty: the call must return false and not crash.
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << false;
}

void tst_SignaturesWin::verify()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, digest);
    QFETCH(QByteArray, signature);
    QFETCH(bool, valid);
    QCOMPARE(Platform::verifyP256(key, digest, signature), valid);
}

void tst_SignaturesWin::sha256_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("chunk");
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("abc") << QByteArray("abc") << 3;
    // 15 bytes × 70000 = 1,050,000 bytes. Fed 4093 at a time, this gives 256 full pieces and a
    // final piece of 2192 bytes, so piece edges never line up with SHA-256's 64-byte blocks.
    QTest::newRow("in pieces of odd size") << QByteArray("kv12r firmware ").repeated(70000) << 4093;
    QTest::newRow("release digest") << QByteArray("kv12r release") << 13;
}

// Against Qt's own SHA-256, fed in pieces.
void tst_SignaturesWin::sha256()
{
    QFETCH(QByteArray, data);
    QFETCH(int, chunk);
    Platform::Sha256 hash;
    // The last piece is cut to what remains. With empty data the loop never runs, so result() must
    // equal the hash of no input.
    for (qsizetype at = 0; at < data.size(); at += chunk)
        hash.add(QByteArrayView(data.constData() + at, std::min<qsizetype>(chunk, data.size() - at)));
    QCOMPARE(hash.result().toHex(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QTEST_GUILESS_MAIN(tst_SignaturesWin)
#include "tst_signatures_win.moc"
