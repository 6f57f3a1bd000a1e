#include "status/pluginStatusRequest.h"

#include "host/LiveRecords.h"
#include "module/GameHandlerModule.h"

#include <QByteArray>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <array>

namespace {

const EndpointUrls PluginStatusUrls {
    QStringLiteral("https://api.zorva.example/japi/universe/identification/pluginIsOpen"),
    QStringLiteral("https://test1-api.zorva.example/v2/japi/universe/identification/pluginIsOpen"),
    QStringLiteral("https://test2-api.zorva.example/v2/japi/universe/identification/pluginIsOpen"),
};

constexpr int PluginStatusRequestId = 0;

// QNetworkRequest drops a raw header whose value is a null byte array; the service expects the
// header present even when it is empty (no "basic_bussiness" module).
QByteArray headerValue(const QByteArray& value)
{
    return value.isNull() ? QByteArray("") : value;
}

} // namespace

pluginStatusRequest::pluginStatusRequest(LiveModule::GameHandlerModule* module, QObject* parent)
    : QObject(parent)
    , module(module)
{
    endpointTable.insert(PluginStatusRequestId, PluginStatusUrls);
    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &pluginStatusRequest::onReplyFinished);
}

void pluginStatusRequest::postStatus(bool isOpened, const QString& gameType)
{
    if (!module)
        return;

    const QByteArray open = isOpened ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    const QByteArray room = QByteArray::number(module->roomId());
    const QByteArray type = gameType.toUtf8();

    // The byte arrays above own the texts the host reads; they outlive the signRequest call.
    const std::array<LiveModule::SignParam, 3> pairs {{
        {"isOpen", open.constData()},
        {"roomId", room.constData()},
        {"type", type.constData()},
    }};
    LiveModule::SignParams signParams;
    signParams.count = static_cast<int32_t>(pairs.size());
    signParams.params = pairs.data();

    const QByteArray body = "isOpen=" + open + "&roomId=" + room + "&type=" + type;

    const QString token = module->token();
    QUrl url(endpointUrl(PluginStatusRequestId));
    QUrlQuery query;
    // A null value would be written as a bare "token" without "=": the service wants the item
    // with an empty value when there is no token.
    query.addQueryItem(QStringLiteral("token"), token.isNull() ? QStringLiteral("") : token);
    url.setQuery(query);

    const char* signature = module->signRequest(SignPath, &signParams);
    const QByteArray auth = QString::fromUtf8(signature ? signature : "").toUtf8();

    QNetworkRequest request(url);
    if (customSsl)
        request.setSslConfiguration(sslConfiguration);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setRawHeader("token", headerValue(token.toUtf8()));
    request.setRawHeader("aid", "zvtool");
    request.setRawHeader("time", QByteArray::number(static_cast<quint64>(module->requestTime())));
    request.setRawHeader("auth", headerValue(auth));

    manager->post(request, body);
    ++inFlight;
}

QString pluginStatusRequest::endpointUrl(int requestId) const
{
    if (requestId == PluginStatusRequestId && !endpointOverride.isEmpty())
        return endpointOverride;
    const auto entry = endpointTable.constFind(requestId);
    if (entry == endpointTable.constEnd())
        return QString();
    switch (environment) {
    case 1:
        return entry->firstTestUrl;
    case 2:
        return entry->secondTestUrl;
    default:
        return entry->productionUrl;
    }
}

void pluginStatusRequest::overrideEndpoint(const QString& url)
{
    endpointOverride = url;
}

void pluginStatusRequest::setSslConfiguration(const QSslConfiguration& configuration)
{
    sslConfiguration = configuration;
    customSsl = true;
}

void pluginStatusRequest::onReplyFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    --inFlight;

    ensureNetworkAccessible(reply->manager());

    if (reply->error() != QNetworkReply::NoError) {
        qCritical() << "NetworkError:" << reply->error();
        // The query carries the user's token, which must never reach a log.
        qCritical().noquote() << "error URL:" << reply->url().adjusted(QUrl::RemoveQuery).toString();
    }

    const QString address = reply->url().toString();
    const QString withoutQuery = address.left(address.indexOf(QLatin1Char('?')));
    if (withoutQuery == endpointUrl(PluginStatusRequestId))
        logReplyData(reply);

    reply->deleteLater();
}

void pluginStatusRequest::logReplyData(QNetworkReply* reply)
{
    // The body comes from the network: composed first and handed over as data, never as a format.
    const QString text = QStringLiteral("hearthStone response data:") + QString::fromUtf8(reply->readAll());
    qInfo().noquote() << text;
}

void pluginStatusRequest::ensureNetworkAccessible(QNetworkAccessManager* manager)
{
    if (!manager)
        return;
    // Deprecated in Qt 5.15 but still what keeps a manager from refusing every later request
    // after it once judged the network unreachable.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (manager->networkAccessible() != QNetworkAccessManager::Accessible)
        manager->setNetworkAccessible(QNetworkAccessManager::Accessible);
    QT_WARNING_POP
}
