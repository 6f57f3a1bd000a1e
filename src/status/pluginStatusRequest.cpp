#include "status/pluginStatusRequest.h"

#include "host/LiveRecords.h"
#include "module/GameHandlerModule.h"

#include <QByteArray>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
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
    // Named, so that Qt neither asks for gzip nor inflates what comes: the body read is the body
    // sent, and the cap below bounds it.
    request.setRawHeader("Accept-Encoding", "identity");

    if (!sendingOn) {
        // The form holds no secret (the token travels in the query and a header).
        qInfo().noquote() << QStringLiteral("pluginStatusRequest: status reports are off, not sent: ") + QString::fromUtf8(body);
        return;
    }
    QNetworkReply* reply = manager->post(request, body);
    ++inFlight;
    replies.insert(reply, ReplyState());
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readReply(reply); });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, reply] {
        const auto found = replies.find(reply);
        if (found == replies.end())
            return;
        found->timedOut = true;
        reply->abort(); // finishes the reply, from inside this call
    });
    deadline->start(transferTimeout);
}

void pluginStatusRequest::readReply(QNetworkReply* reply)
{
    const auto found = replies.find(reply);
    if (found == replies.end() || found->cut)
        return;
    found->body.append(reply->read(MaxReplyBytes - found->body.size()));
    if (reply->bytesAvailable() > 0) {
        found->cut = true;
        reply->abort(); // finishes the reply, from inside this call
    }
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
    sendingOn = true;
}

void pluginStatusRequest::stopSending()
{
    sendingOn = false;
}

void pluginStatusRequest::overrideTransferTimeout(int ms)
{
    transferTimeout = ms;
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

    // What came with the end and was not read yet; an aborted reply has nothing left to read.
    if (reply->isOpen())
        readReply(reply);
    const ReplyState state = replies.take(reply);
    // A reply cut at the cap was ended here, on purpose: no network error. One that ran out of
    // time was too, but it is the time-out it is.
    const QNetworkReply::NetworkError error = state.timedOut ? QNetworkReply::TimeoutError
        : state.cut                                          ? QNetworkReply::NoError
                                                             : reply->error();
    if (error != QNetworkReply::NoError) {
        qCritical() << "NetworkError:" << error;
        // The query carries the user's token, which must never reach a log.
        qCritical().noquote() << "error URL:" << reply->url().adjusted(QUrl::RemoveQuery).toString();
    }

    const QString address = reply->url().toString();
    const QString withoutQuery = address.left(address.indexOf(QLatin1Char('?')));
    if (withoutQuery == endpointUrl(PluginStatusRequestId))
        logReplyData(state);

    reply->deleteLater();
}

void pluginStatusRequest::logReplyData(const ReplyState& state)
{
    // The body comes from the network: composed first and handed over as data, never as a format.
    // As text up to a zero byte, if any; a longer body, or one with more bytes than that text
    // shows, is logged as its start and its length.
    const QString body = QString::fromUtf8(state.body);
    QString text = QStringLiteral("hearthStone response data:");
    if (!state.cut && body.size() <= LoggedReplyChars && !state.body.contains('\0')) {
        text += body;
    } else {
        const QString length = state.cut ? QStringLiteral("more than %1 bytes, read no further").arg(MaxReplyBytes)
                                         : QStringLiteral("%1 bytes").arg(state.body.size());
        text += body.left(LoggedReplyChars) + QStringLiteral("... (the body has %1; only its start is logged)").arg(length);
    }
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
