#include "core/proxychoice.h"

#include "core/settings.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

namespace {

// Asked per request, so that no_proxy and the system's exceptions apply to each address.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

} // namespace

void applyProxyChoice(QNetworkAccessManager &manager)
{
    const QString choice = customizationValue(SettingsKey::networkProxy, QString()).toString();
    if (choice == QLatin1String("system")) {
        // The manager owns its factory.
        manager.setProxyFactory(new SystemProxyFactory);
        return;
    }
    // The listing is fetched at each visit of its page: a mistyped value is reported once, not each time.
    static QString reported;
    if (!choice.isEmpty() && choice != reported) {
        reported = choice;
        qWarning().noquote() << "network/proxy:" << choice << "is not \"system\": no proxy is used";
    }
    manager.setProxy(QNetworkProxy::NoProxy);
}
