#pragma once

#include "localwebserver.h"

// A private tinyproxy for one test on a free loopback port, in the foreground, taking requests from
// loopback only. Its configuration and log live in a temporary folder; it logs every request it
// forwards, with the address asked for.
class TinyproxyServer : public LocalWebServer
{
public:
    TinyproxyServer() : LocalWebServer(QStringLiteral("tinyproxy")) {}
    bool start(QString *error = nullptr) { return launch(error); }
    // The addresses of the requests forwarded so far, in order ("GET http://127.0.0.1:40123/...").
    QStringList requests() const;

private:
    QString program() const override;
    QStringList arguments() const override;
    bool writeConfig() override;
};
