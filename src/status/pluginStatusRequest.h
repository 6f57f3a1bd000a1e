#pragma once

#include <QHash>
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
// A reply is bounded: no content encoding is asked for (nothing is inflated), its body is read
// no further than MaxReplyBytes and logged only in part when long, and a report that has not
// ended after TransferTimeoutMs is aborted and logged as a time-out.
class pluginStatusRequest : public QObject {
public:
    explicit pluginStatusRequest(LiveModule::GameHandlerModule* module, QObject* parent = nullptr);

    void postStatus(bool isOpened, const QString& gameType);
    QString endpointUrl(int requestId) const;

    // Point request id 0 at another address (a local server, or the host's choice through
    // GameHandlerModule::setStatusService), sending again if stopped; trust extra certificates
    // (a test seam, never called by the module).
    void overrideEndpoint(const QString& url);
    void setSslConfiguration(const QSslConfiguration& configuration);
    // Test seam: a shorter transfer time-out for the reports posted from now on.
    void overrideTransferTimeout(int ms);
    // No report leaves any more: each is built and signed as before, logged as not sent, and
    // dropped, until an address is set again.
    void stopSending();
    bool sending() const { return sendingOn; }

    int repliesInFlight() const { return inFlight; }

    static constexpr const char* SignPath = "/japi/universe/identification/pluginIsOpen";
    // Far above any real answer (a short JSON object).
    static constexpr int MaxReplyBytes = 64 * 1024;
    // A longer body is logged as its first characters and its length.
    static constexpr int LoggedReplyChars = 1024;
    static constexpr int TransferTimeoutMs = 30000;

private:
    struct ReplyState {
        QByteArray body;
        bool cut = false;      // more than MaxReplyBytes came: read no further
        bool timedOut = false;
    };

    void onReplyFinished(QNetworkReply* reply);
    void readReply(QNetworkReply* reply);
    void logReplyData(const ReplyState& state);
    static void ensureNetworkAccessible(QNetworkAccessManager* manager);

    QNetworkAccessManager* manager = nullptr;
    QMap<int, EndpointUrls> endpointTable;
    int environment = 0;
    LiveModule::GameHandlerModule* module = nullptr;
    QString endpointOverride;
    QSslConfiguration sslConfiguration;
    bool customSsl = false;
    int inFlight = 0;
    int transferTimeout = TransferTimeoutMs;
    QHash<QNetworkReply*, ReplyState> replies;
    bool sendingOn = true;
};
