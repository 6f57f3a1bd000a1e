/*
 * Builds a HostSettings value from either the JSON settings file or the dialog's text fields, and
 * writes one back to the file. Both readers share the same range, origin and address checks, and a
 * bad value does not stop them: it is reported through `problems` and the rest is still read. The
 * file reader reports finished sentences, the form reader a key, a reason and the text, which
 * describe turns into a sentence. Writing merges the values into what the file already holds and
 * replaces the file in one step.
 */
#include "HostSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QUrl>

#include <limits>

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// One of these bits is enough for read to report the file. The owner's execute bit is not among
// them.
constexpr QFileDevice::Permissions OthersAny = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                               | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// These keys drive the number loop in read. A key added here gets 0 to the largest int from
// rangeOf unless it has a case of its own there, and it still needs its own line in read, fromForm
// and write.
const QStringList WholeNumberKeys {QStringLiteral("roomId"), QStringLiteral("requestTime"), QStringLiteral("status"),
                                   QStringLiteral("webSocketPort")};
const QStringList TextKeys {QStringLiteral("token"), QStringLiteral("signature"), QStringLiteral("packetFile"),
                            QStringLiteral("packetFolder"), QStringLiteral("statusServiceUrl")};

// A JSON number that is a whole number inside the key's range, or nothing.
bool wholeNumber(double value, const QString& key, qint64* result)
{
    // The range is tested before the cast because casting a double that does not fit qint64 is
    // undefined. NaN is caught by differing from itself. 2.5 casts to 2, differs and is refused,
    // while 2.0 passes. On a refusal `result` is left as it was.
    const QPair<qint64, qint64> range = HostSettings::rangeOf(key);
    // Beyond 2^53 a double no longer holds every whole number; no key reaches that far.
    if (value != value || value < double(range.first) || value > double(range.second) || qint64(value) != value)
        return false;
    *result = qint64(value);
    return true;
}

// Qt spaces its flags one hex digit per class (ReadOwner is 0x4000, ReadOther 0x0004), so they are
// repacked into the nine Unix mode bits. The order of the array matters, as the first entry ends
// up highest: rw-r--r-- becomes binary 110100100, which read prints in base 8 as 644.
int octalMode(QFileDevice::Permissions permissions)
{
    int mode = 0;
    const QFileDevice::Permission bits[] = {QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
                                            QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
                                            QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther};
    for (QFileDevice::Permission bit : bits)
        mode = (mode << 1) | (permissions.testFlag(bit) ? 1 : 0);
    return mode;
}

bool isLoopbackHost(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace

const QStringList& HostSettings::keys()
{
    // Built on the first call from the lists above, so it must not be called while static objects
    // are still being constructed.
    static const QStringList all = WholeNumberKeys + TextKeys + QStringList {QStringLiteral("allowedOrigins")};
    return all;
}

QPair<qint64, qint64> HostSettings::rangeOf(const QString& key)
{
    // Both ends count as inside. The room, status and port are cast to int after this check, so
    // their ranges have to stay within int.
    if (key == QLatin1String("webSocketPort"))
        return {0, MaxPort};
    // The file stores this number as a double, which is exact up to 2^53, so a time within this
    // limit survives write and read unchanged.
    if (key == QLatin1String("requestTime"))
        return {0, qint64(1) << 52};
    if (key == QLatin1String("status"))
        return {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    return {0, std::numeric_limits<int>::max()}; // roomId
}

bool HostSettings::isOrigin(const QString& text)
{
    // Only this copy is trimmed and loses its slash. The callers store their own text, so a list
    // entry may still end in a slash.
    QString origin = text.trimmed();
    // Browsers send the word null as the origin of pages that have none, such as sandboxed frames.
    if (origin == QLatin1String("null"))
        return true;
    if (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty()
        && url.path().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

bool HostSettings::isServiceAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // Unlike an origin, a service address may have a path. User info, a query or a fragment rules
    // it out.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    // Plain http would carry the token unencrypted over the network, so it is accepted only where
    // the traffic stays on this machine.
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

HostSettings HostSettings::read(const QString& path, QStringList* problems)
{
    HostSettings settings;
    QFile file(path);
    if (!file.exists()) {
        problems->append(QStringLiteral("no settings file at %1; going on without a room").arg(path));
        return settings;
    }
    // This only adds a report, and the file is read all the same.
    if (file.permissions() & OthersAny)
        problems->append(QStringLiteral("%1 holds the platform token but others may read it (mode %2); "
                                        "saving from the settings dialog makes it 600")
                             .arg(path, QString::number(octalMode(file.permissions()), 8)));
    if (!file.open(QIODevice::ReadOnly)) {
        problems->append(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return settings;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that does not parse gives a null document, so this one test covers both a damaged file
    // and valid JSON of another kind, such as an array. Either way the defaults are returned.
    if (!document.isObject()) {
        problems->append(QStringLiteral("%1 is not a JSON object (%2)").arg(path, parseError.errorString()));
        return settings;
    }
    const QJsonObject object = document.object();
    // A value of the wrong kind counts as not given, and the streamer hears which one it was.
    QStringList wrong;
    // Holds only the numbers that passed. Absent and refused keys are missing here alike and get
    // their defaults at the end.
    QMap<QString, qint64> numbers;
    for (const QString& key : WholeNumberKeys) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            continue;
        qint64 number = 0;
        // The order of these branches matters. A negative port, even -0.5, is stored as -1 and
        // must be caught before wholeNumber, whose range for a port starts at 0. A JSON null is
        // not undefined, so it is reported as not a number.
        if (!value.isDouble())
            wrong.append(QStringLiteral("\"%1\" is not a number").arg(key));
        else if (key == QLatin1String("webSocketPort") && value.toDouble() < 0 && value.toDouble() >= std::numeric_limits<int>::min())
            numbers.insert(key, -1); // no WebSocket
        else if (key == QLatin1String("webSocketPort") && !wholeNumber(value.toDouble(), key, &number))
            wrong.append(QStringLiteral("\"%1\" is not a port from 0 to 65535 (or below 0 for no WebSocket)").arg(key));
        else if (!wholeNumber(value.toDouble(), key, &number))
            wrong.append(QStringLiteral("\"%1\" is not a whole number from %2 to %3")
                             .arg(key).arg(rangeOf(key).first).arg(rangeOf(key).second));
        else
            numbers.insert(key, number);
    }
    // This loop only reports. The values are taken further down with toString, which gives an
    // empty text for any other kind, so a wrong one counts as not given.
    for (const QString& key : TextKeys) {
        const QJsonValue value = object.value(key);
        if (!value.isUndefined() && !value.isString())
            wrong.append(QStringLiteral("\"%1\" is not a text").arg(key));
    }
    // Unknown keys are reported but do no harm to the rest, and write keeps them in the file.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys().contains(it.key()))
            wrong.append(QStringLiteral("unknown key \"%1\" (known: %2)").arg(it.key(), keys().join(QStringLiteral(", "))));
    }
    const QJsonValue origins = object.value(QStringLiteral("allowedOrigins"));
    if (!origins.isUndefined()) {
        bool allTexts = origins.isArray();
        QStringList notOrigins;
        for (const QJsonValue& origin : origins.toArray()) {
            if (!origin.isString())
                allTexts = false;
            else if (isOrigin(origin.toString()))
                settings.allowedOrigins.append(origin.toString());
            else
                notOrigins.append(QStringLiteral("\"%1\"").arg(origin.toString().left(200)));
        }
        if (!allTexts)
            wrong.append(QStringLiteral("\"allowedOrigins\" is not a list of texts"));
        if (!notOrigins.isEmpty())
            wrong.append(QStringLiteral("\"allowedOrigins\": %1 not a web origin (like https://player.example.com), left out")
                             .arg(notOrigins.join(QStringLiteral(", "))));
    }
    // Taken relative to OBS's working directory, which the streamer never chose; the dialog
    // refuses such a folder too.
    const QString folder = object.value(QStringLiteral("packetFolder")).toString();
    if (!folder.isEmpty() && !QDir::isAbsolutePath(folder))
        wrong.append(QStringLiteral("\"packetFolder\" \"%1\" is not a full folder path; the default folder is used").arg(folder.left(200)));
    else
        settings.packetFolder = folder;
    // The reports carry the platform token: an address that is not fit for it sends none.
    const QString service = object.value(QStringLiteral("statusServiceUrl")).toString().trimmed();
    if (!service.isEmpty() && !isServiceAddress(service))
        wrong.append(QStringLiteral("\"statusServiceUrl\" \"%1\" is not an https address (or http on this machine); no status "
                                    "reports are sent")
                         .arg(service.left(200)));
    else
        settings.statusServiceUrl = service;
    // All complaints about values go into one entry, so a file with several mistakes yields a
    // single message.
    if (!wrong.isEmpty())
        problems->append(QStringLiteral("%1: %2").arg(path, wrong.join(QStringLiteral(", "))));
    settings.roomId = int(numbers.value(QStringLiteral("roomId"), 0));
    settings.token = object.value(QStringLiteral("token")).toString().toUtf8();
    settings.requestTime = numbers.value(QStringLiteral("requestTime"), 0);
    settings.signature = object.value(QStringLiteral("signature")).toString().toUtf8();
    settings.status = int(numbers.value(QStringLiteral("status"), 2));
    settings.packetFile = object.value(QStringLiteral("packetFile")).toString();
    // A port that is absent or refused gets the default here, whereas an empty port field in the
    // form turns the WebSocket off.
    settings.webSocketPort = int(numbers.value(QStringLiteral("webSocketPort"), DefaultWebSocketPort));
    return settings;
}

QString HostSettings::Problem::describe() const
{
    switch (reason) {
    case Reason::NotWholeNumber:
        return QStringLiteral("%1: \"%2\" is not a whole number").arg(key, value);
    case Reason::OutOfRange:
        // The later arg calls scan the text already filled in, which works because this value has
        // parsed as a number and holds no percent sign.
        return QStringLiteral("%1: %2 is outside %3 to %4").arg(key, value).arg(rangeOf(key).first).arg(rangeOf(key).second);
    case Reason::NotAbsoluteFolder:
        return QStringLiteral("%1: \"%2\" is not an absolute folder path").arg(key, value);
    case Reason::NotOrigin:
        return QStringLiteral("%1: \"%2\" is not a web origin").arg(key, value);
    case Reason::NotServiceAddress:
        return QStringLiteral("%1: \"%2\" is not an https address (or http on this machine)").arg(key, value);
    }
    // A reason without a case above is described by its key alone.
    return key;
}

HostSettings HostSettings::fromForm(const QMap<QString, QString>& fields, QList<Problem>* problems)
{
    HostSettings settings;
    // An empty field gives the fallback silently, a refused one gives it with a problem. " 42 "
    // gives 42 and "4x" is reported as no whole number, as is a number too long for qint64.
    auto number = [&](const QString& key, qint64 fallback) {
        const QString text = fields.value(key).trimmed();
        if (text.isEmpty())
            return fallback;
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (!ok) {
            problems->append({key, Reason::NotWholeNumber, text});
            return fallback;
        }
        // The range of the port starts at 0, so a typed "-1" is refused here, and only the empty
        // field leads to no WebSocket.
        if (value < rangeOf(key).first || value > rangeOf(key).second) {
            problems->append({key, Reason::OutOfRange, text});
            return fallback;
        }
        return value;
    };
    settings.roomId = int(number(QStringLiteral("roomId"), 0));
    settings.token = fields.value(QStringLiteral("token")).toUtf8();
    settings.requestTime = number(QStringLiteral("requestTime"), 0);
    settings.signature = fields.value(QStringLiteral("signature")).toUtf8();
    settings.status = int(number(QStringLiteral("status"), 2));
    // An empty port field means no WebSocket; "0" lets the system pick a free port.
    settings.webSocketPort = int(number(QStringLiteral("webSocketPort"), -1));
    settings.packetFile = fields.value(QStringLiteral("packetFile"));
    settings.packetFolder = fields.value(QStringLiteral("packetFolder")).trimmed();
    // Unlike in read, the refused folder stays in the returned value, so the caller has to look at
    // `problems` before using or writing it.
    if (!settings.packetFolder.isEmpty() && !QDir::isAbsolutePath(settings.packetFolder))
        problems->append({QStringLiteral("packetFolder"), Reason::NotAbsoluteFolder, settings.packetFolder});
    const QStringList lines = fields.value(QStringLiteral("allowedOrigins")).split(QLatin1Char('\n'));
    // Blank lines are skipped, and trimming also removes a carriage return left by the split.
    for (const QString& line : lines) {
        const QString origin = line.trimmed();
        if (origin.isEmpty())
            continue;
        if (isOrigin(origin))
            settings.allowedOrigins.append(origin);
        else
            problems->append({QStringLiteral("allowedOrigins"), Reason::NotOrigin, origin});
    }
    settings.statusServiceUrl = fields.value(QStringLiteral("statusServiceUrl")).trimmed();
    // A refused address stays in the returned value too, next to its problem.
    if (!settings.statusServiceUrl.isEmpty() && !isServiceAddress(settings.statusServiceUrl))
        problems->append({QStringLiteral("statusServiceUrl"), Reason::NotServiceAddress, settings.statusServiceUrl});
    return settings;
}

bool HostSettings::write(const QString& path, QString* error) const
{
    // What the file holds beyond these keys (a newer plug-in's, or the streamer's) stays.
    QJsonObject object;
    QFile old(path);
    // A missing, unreadable or unparsable file gives an empty object, and writing goes on with
    // these settings alone.
    if (old.open(QIODevice::ReadOnly))
        object = QJsonDocument::fromJson(old.readAll()).object();
    object[QStringLiteral("roomId")] = roomId;
    object[QStringLiteral("token")] = QString::fromUtf8(token);
    object[QStringLiteral("requestTime")] = double(requestTime);
    object[QStringLiteral("signature")] = QString::fromUtf8(signature);
    object[QStringLiteral("status")] = status;
    object[QStringLiteral("webSocketPort")] = webSocketPort;
    // The key is removed rather than stored empty. An empty packetFile below is treated
    // differently: the entry already in the file stays.
    if (packetFolder.isEmpty())
        object.remove(QStringLiteral("packetFolder"));
    else
        object[QStringLiteral("packetFolder")] = packetFolder;
    if (!packetFile.isEmpty())
        object[QStringLiteral("packetFile")] = packetFile;
    // From this value, never from what the old file held: a file that no longer parses would
    // otherwise lose the streamer's players.
    if (allowedOrigins.isEmpty())
        object.remove(QStringLiteral("allowedOrigins"));
    else
        object[QStringLiteral("allowedOrigins")] = QJsonArray::fromStringList(allowedOrigins);
    object[QStringLiteral("statusServiceUrl")] = statusServiceUrl;

    // The result is not tested, because without the folder the open below fails and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and renames it over the old one in commit, so a return
    // before that leaves the old settings untouched.
    QSaveFile file(path);
    // The new file is owner-only before the token is in it; QSaveFile would copy the old mode.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(OwnerOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // A failed write needs no test of its own: QSaveFile remembers it and commit then returns
    // false.
    file.write(QJsonDocument(object).toJson());
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString HostSettings::packetFolderOr(const QString& settingsFolder) const
{
    if (!packetFolder.isEmpty())
        return packetFolder;
    // With no folder set, packets go beside the packet file: "/data/live/packets.json" gives
    // "/data/live". A relative path is resolved against the working directory.
    if (!packetFile.isEmpty())
        return QFileInfo(packetFile).absolutePath();
    return settingsFolder;
}
