#include "core/firmwareindex.h"

#include "core/proxychoice.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace FirmwareIndex {

namespace {

// Whether a link target can name an entry of the listed folder itself. Servers add links that lead
// elsewhere: the parent folder (as "../" or as an absolute path, whose digits would count as the
// newest version), sort orders as queries, and whatever a hostile page points at.
bool namesListedEntry(const QString &target)
{
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    static const QRegularExpression separatorPattern(QStringLiteral("[/\\\\]"));
    if (target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('\\')) ||
        target.contains(QLatin1Char('?')) || target.contains(QLatin1Char('#')) ||
        schemePattern.match(target).hasMatch())
        return false;
    // Servers decode the path before they resolve its dot segments.
    const QStringList segments = QUrl::fromPercentEncoding(target.toUtf8()).split(separatorPattern);
    return !segments.contains(QLatin1String(".")) && !segments.contains(QLatin1String(".."));
}

} // namespace

QString brandFolder(const QString &brand)
{
    return QStringLiteral("firmware/KV12R/") + brand;
}

QString listingUrl(const QString &server, const QString &brand)
{
    return server + QLatin1Char('/') + brandFolder(brand) + QLatin1Char('/');
}

QString releaseUrl(const QString &server, const QString &brand, const QString &release)
{
    return listingUrl(server, brand) + release;
}

QStringList parseListing(const QString &html)
{
    static const QRegularExpression linkPattern(QStringLiteral("<a href=\"([^\"]+)\">([^<]+)</a>"));
    QStringList files;
    QRegularExpressionMatchIterator it = linkPattern.globalMatch(html);
    while (it.hasNext()) {
        const QString target = it.next().captured(1);
        if (namesListedEntry(target))
            files.append(target);
    }
    return files;
}

QList<int> parseVersion(const QString &name)
{
    static const QRegularExpression versionPattern(QStringLiteral("V(\\d+(?:\\.\\d+)*)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = versionPattern.match(name);
    QList<int> key;
    if (!match.hasMatch())
        return key;
    const QStringList parts = match.captured(1).split(QLatin1Char('.'));
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        key.append(ok ? value : 0);
    }
    return key;
}

bool versionLess(const QString &a, const QString &b)
{
    const QList<int> keyA = parseVersion(a);
    const QList<int> keyB = parseVersion(b);
    const qsizetype length = std::max(keyA.size(), keyB.size());
    for (qsizetype i = 0; i < length; ++i) {
        const int numberA = i < keyA.size() ? keyA.at(i) : 0;
        const int numberB = i < keyB.size() ? keyB.at(i) : 0;
        if (numberA != numberB)
            return numberA < numberB;
    }
    return a < b;
}

QString newest(const QStringList &entries)
{
    const auto greatest = std::max_element(entries.cbegin(), entries.cend(), &versionLess);
    return greatest == entries.cend() ? QString() : *greatest;
}

QStringList fetch(const QString &url, int transferTimeoutMs, int deadlineMs)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/5.0"));
    // A server that accepts and never answers would keep the wait below going for ever.
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkAccessManager manager;
    applyProxyChoice(manager);
    // Over HTTP/1 the limit holds even while the event loop is held up elsewhere and nothing is read.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(maxListingBytes + 1);

    // The body is taken as it comes (unpacked, when the server compressed it), so that an endless
    // or oversized one is cut off as soon as it passes the limit instead of piling up in memory.
    QByteArray body;
    const auto takeArrived = [&body, reply] {
        body += reply->readAll();
        return body.size() <= maxListingBytes;
    };
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(maxListingBytes);
    QString refusal;
    const auto refuse = [&refusal, reply](const QString &why) {
        refusal = why;
        reply->abort();
    };
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop,
                     [&refuse, deadlineMs] { refuse(QStringLiteral("not complete after %1 ms").arg(deadlineMs)); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (!takeArrived())
            refuse(tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        deadline.start(deadlineMs);
        loop.exec();
    }

    qDebug() << "HTTP status:" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QStringList files;
    if (refusal.isEmpty() && reply->error() == QNetworkReply::NoError && !takeArrived())
        refusal = tooLarge;
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "listing refused:" << refusal;
    } else if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "HTTP error:" << reply->errorString();
    } else {
        const QString html = QString::fromUtf8(body);
        qDebug() << "Fetched HTML:" << html.left(500);
        files = parseListing(html);
        qDebug() << "files:" << files;
    }
    reply->deleteLater();
    return files;
}

} // namespace FirmwareIndex
