#pragma once

#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace LiveModule {
class GameHandlerModule;
}

// The addresses of one endpoint of the platform's web service, selected by the environment.
struct EndpointUrls {
    QString productionUrl;
    QString firstTestUrl;
    QString secondTestUrl;
};

// Posts whether the game plug-in is open for the current room to the platform's web service and
// logs the answer; fire-and-forget. Lives in the module's thread with its manager and replies.
class pluginStatusRequest : public QObject {
public:
    explicit pluginStatusRequest(LiveModule::GameHandlerModule* module, QObject* parent = nullptr);

    void postStatus(bool isOpened, const QString& gameType);
    QString endpointUrl(int requestId) const;

    // Test seams: point request id 0 at another address (a local server) and trust extra
    // certificates. Not reachable from the host; the module never calls them.
    void overrideEndpoint(const QString& url);
    void setSslConfiguration(const QSslConfiguration& configuration);

    int repliesInFlight() const { return inFlight; }

    static constexpr const char* SignPath = "/japi/universe/identification/pluginIsOpen";

private:
    void onReplyFinished(QNetworkReply* reply);
    void logReplyData(QNetworkReply* reply);
    static void ensureNetworkAccessible(QNetworkAccessManager* manager);

    QNetworkAccessManager* manager = nullptr;
    QMap<int, EndpointUrls> endpointTable;
    int environment = 0;
    LiveModule::GameHandlerModule* module = nullptr;
    QString endpointOverride;
    QSslConfiguration sslConfiguration;
    bool customSsl = false;
    int inFlight = 0;
};
