// The OBS plug-in's settings file: what a streamer writes, what the dialog writes, and what the
// host makes of it.
#include "HostSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// True only if the file opens, takes the whole text and accepts the permissions, in that order.
// WriteOnly truncates, so whatever the path held before is gone. The file closes as the function
// returns, so a caller can read the path at once.
bool writeText(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions)
{
    // The folder must exist already, as open() creates the file but not its parents; write()
    // therefore calls mkpath first.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.setPermissions(permissions);
}

// The file's mode as the kernel has it, not as Qt reports it.
int modeOf(const QString& path)
{
    // The word "struct" is needed here, because stat is also the name of the function called
    // below.
    struct stat info {};
    // The mask drops the file type bits and keeps the permission bits: a regular file's 0100644
    // comes back as 0644. A failed stat gives -1, which equals no real mode, so a missing file
    // fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Mode 0600. Cases that need a file others can read add ReadGroup and ReadOther to it, which makes
// 0644.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

// Each test works on real files in a temporary folder of its own or on a map of typed fields, and
// compares what HostSettings makes of them. Qt Test runs the private slots in turn; a slot ending
// in _data is not a test but fills the table for the slot of the same name, which then runs once
// for each row.
class HostSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void form_data();
    void form();
    void write();
    void writtenFromTheValue_data();
    void writtenFromTheValue();
    void allowedOrigins_data();
    void allowedOrigins();
    void statusService_data();
    void statusService();
};

// Each row gives a file's text and the settings expected from it. Where a key is absent or
// refused, the row expects the default: room 0, empty token, request time 0, status 2, port 4479,
// no folder. The exception is a negative port, which becomes -1.
void HostSettingsTest::read_data()
{
    // Rows must stream their values in the order and with the exact types of these columns, hence
    // the qint64(0) and QByteArray() spelled out below.
    QTest::addColumn<QByteArray>("text"); // empty: no file
    QTest::addColumn<bool>("othersMayRead");
    QTest::addColumn<int>("roomId");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<qint64>("requestTime");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("webSocketPort");
    QTest::addColumn<QString>("packetFolder");
    QTest::addColumn<QStringList>("complaints"); // each a part of one complaint, in order

    const QStringList none;
    // Two parts of a single complaint: the temporary folder's name stands between them and changes
    // with every run, so only the beginning and the end can be compared.
    QTest::newRow("no file") << QByteArray() << false << 0 << QByteArray() << qint64(0) << 2 << 4479 << QString()
                             << QStringList {QStringLiteral("no settings file at "), QStringLiteral("/settings.json")};
    QTest::newRow("everything") << QByteArray(R"({"roomId":77,"token":"t\u00e9","requestTime":1700000000,"signature":"s",)"
                                              R"("status":1,"packetFile":"/tmp/p.bin","packetFolder":"/tmp/packets","webSocketPort":0})")
                                << false << 77 << QByteArray("t\xc3\xa9") << qint64(1700000000) << 1 << 0
                                << QStringLiteral("/tmp/packets") << none;
    // The same defaults as with no file, but without a complaint: leaving keys out is allowed.
    QTest::newRow("empty object") << QByteArray("{}") << false << 0 << QByteArray() << qint64(0) << 2 << 4479 << QString() << none;
    QTest::newRow("negative room") << QByteArray(R"({"roomId":-5})") << false << 0 << QByteArray() << qint64(0) << 2 << 4479
                                   << QString() << QStringList {QStringLiteral("\"roomId\" is not a whole number from 0 to 2147483647")};
    QTest::newRow("room as text") << QByteArray(R"({"roomId":"77"})") << false << 0 << QByteArray() << qint64(0) << 2 << 4479
                                  << QString() << QStringList {QStringLiteral("\"roomId\" is not a number")};
    // Refused outright, not rounded or cut to 77.
    QTest::newRow("room with a fraction") << QByteArray(R"({"roomId":77.5})") << false << 0 << QByteArray() << qint64(0) << 2 << 4479
                                          << QString() << QStringList {QStringLiteral("\"roomId\" is not a whole number")};
    // One wrong value costs only its own key: the token stays empty while room 9 is still taken.
    QTest::newRow("token as number, room kept") << QByteArray(R"({"roomId":9,"token":5})") << false << 9 << QByteArray() << qint64(0)
                                                << 2 << 4479 << QString() << QStringList {QStringLiteral("\"token\" is not a text")};
    // Relative to OBS's working directory, which nobody chose: refused, as the dialog does.
    QTest::newRow("relative folder") << QByteArray(R"({"roomId":3,"packetFolder":"packets"})") << false << 3 << QByteArray() << qint64(0)
                                     << 2 << 4479 << QString()
                                     << QStringList {QStringLiteral("\"packetFolder\" \"packets\" is not a full folder path; the default folder is used")};
    QTest::newRow("folder as array") << QByteArray(R"({"packetFolder":["/tmp"]})") << false << 0 << QByteArray() << qint64(0) << 2
                                     << 4479 << QString() << QStringList {QStringLiteral("\"packetFolder\" is not a text")};
    // 70000 used to become port 4464 (70000 - 65536): a port out of range is a wrong value.
    QTest::newRow("port 70000") << QByteArray(R"({"roomId":1,"webSocketPort":70000})") << false << 1 << QByteArray() << qint64(0) << 2
                                << 4479 << QString()
                                << QStringList {QStringLiteral("\"webSocketPort\" is not a port from 0 to 65535")};
    // The highest port still accepted, the counterpart of 70000 above.
    QTest::newRow("port 65535") << QByteArray(R"({"webSocketPort":65535})") << false << 0 << QByteArray() << qint64(0) << 2 << 65535
                                << QString() << none;
    // A negative port is a valid way to ask for none: it is read as -1 with no complaint, whereas
    // 70000 is a mistake and gives 4479 with one.
    QTest::newRow("port -5 is none") << QByteArray(R"({"roomId":1,"webSocketPort":-5})") << false << 1 << QByteArray() << qint64(0) << 2
                                     << -1 << QString() << none;
    QTest::newRow("port as text") << QByteArray(R"({"webSocketPort":"4480"})") << false << 0 << QByteArray() << qint64(0) << 2 << 4479
                                  << QString() << QStringList {QStringLiteral("\"webSocketPort\" is not a number")};
    // Keys are case-sensitive, so "roomID" neither replaces room 5 nor stops port 0 from being
    // read. The expected text breaks off after the first known key, so the rest of that list can
    // change without touching this row.
    QTest::newRow("unknown key, the rest kept") << QByteArray(R"({"roomId":5,"roomID":6,"webSocketPort":0})") << false << 5
                                                << QByteArray() << qint64(0) << 2 << 0 << QString()
                                                << QStringList {QStringLiteral("unknown key \"roomID\" (known: roomId, ")};
    // The complaint is a warning here: the token is loaded all the same. Its value is the word
    // that the last loop of read() searches the complaints for, so the two must change together.
    QTest::newRow("others may read the token") << QByteArray(R"({"roomId":5,"token":"secret"})") << true << 5 << QByteArray("secret")
                                               << qint64(0) << 2 << 4479 << QString()
                                               << QStringList {QStringLiteral("holds the platform token but others may read it (mode 644)")};
    // Nothing is rescued from a file that does not parse, not even the room number before the
    // break.
    QTest::newRow("cut short") << QByteArray(R"({"roomId":77,)") << false << 0 << QByteArray() << qint64(0) << 2 << 4479 << QString()
                               << QStringList {QStringLiteral("is not a JSON object")};
    // Valid JSON, but the top level must be an object; the object inside the array is not looked
    // for.
    QTest::newRow("an array") << QByteArray(R"([{"roomId":77}])") << false << 0 << QByteArray() << qint64(0) << 2 << 4479 << QString()
                              << QStringList {QStringLiteral("is not a JSON object")};
    // A single space, because an empty text in this table means that no file is written at all.
    QTest::newRow("empty file") << QByteArray(" ") << false << 0 << QByteArray() << qint64(0) << 2 << 4479 << QString()
                                << QStringList {QStringLiteral("is not a JSON object")};
}

// Whatever is in the file, the host starts: unusable settings mean no room, and say why, once.
void HostSettingsTest::read()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, othersMayRead);
    QFETCH(int, roomId);
    QFETCH(QByteArray, token);
    QFETCH(qint64, requestTime);
    QFETCH(int, status);
    QFETCH(int, webSocketPort);
    QFETCH(QString, packetFolder);
    QFETCH(QStringList, complaints);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // With an empty text the path stays missing, which is the "no file" case.
    if (!text.isEmpty())
        QVERIFY(writeText(path, text, othersMayRead ? OwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther : OwnerOnly));
    QStringList problems;
    const HostSettings settings = HostSettings::read(path, &problems);
    QCOMPARE(settings.roomId, roomId);
    QCOMPARE(settings.token, token);
    QCOMPARE(settings.requestTime, requestTime);
    QCOMPARE(settings.status, status);
    QCOMPARE(settings.webSocketPort, webSocketPort);
    QCOMPARE(settings.packetFolder, packetFolder);
    // One complaint at most, however many parts the row lists, since all the parts are looked for
    // in the same one. The check must come before the loop: it returns on failure, so first() is
    // not called on an empty list.
    QVERIFY2(problems.size() == (complaints.isEmpty() ? 0 : 1), qPrintable(problems.join(QLatin1Char('\n'))));
    for (const QString& part : complaints)
        QVERIFY2(problems.first().contains(part), qPrintable(problems.first()));
    // The token is the platform's secret: no complaint ever carries it.
    for (const QString& problem : problems)
        QVERIFY2(!problem.contains(QLatin1String("secret")), qPrintable(problem));
}

// Each row types into a single field. For a refused entry, "problem" holds the beginning of the
// message and "value" the number the settings fall back to.
void HostSettingsTest::form_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("problem"); // empty: accepted
    // Compared for the four numeric keys only; in the folder and origin rows the 0 is a filler.
    QTest::addColumn<qint64>("value");    // what the settings then hold

    // Blanks around the number are ignored.
    QTest::newRow("room") << QStringLiteral("roomId") << QStringLiteral(" 654321 ") << QString() << qint64(654321);
    QTest::newRow("room empty is none") << QStringLiteral("roomId") << QString() << QString() << qint64(0);
    QTest::newRow("room as words") << QStringLiteral("roomId") << QStringLiteral("my room") << QStringLiteral("roomId: \"my room\" is not a whole number") << qint64(0);
    QTest::newRow("room negative") << QStringLiteral("roomId") << QStringLiteral("-3") << QStringLiteral("roomId: -3 is outside 0 to 2147483647") << qint64(0);
    // 4294967296 is 2 to the 32nd and would wrap to 0 in 32 bits, the same value as the fallback.
    // Only the expected message shows that it was refused and not wrapped.
    QTest::newRow("room too big") << QStringLiteral("roomId") << QStringLiteral("4294967296") << QStringLiteral("roomId: 4294967296 is outside 0 to 2147483647") << qint64(0);
    QTest::newRow("port") << QStringLiteral("webSocketPort") << QStringLiteral("4480") << QString() << qint64(4480);
    // A port field left empty means none, -1, unlike a file without the key, which gives 4479.
    QTest::newRow("port empty is none") << QStringLiteral("webSocketPort") << QString() << QString() << qint64(-1);
    // A refused port leaves -1 in a form, where the same 70000 in a file leaves 4479.
    QTest::newRow("port 70000") << QStringLiteral("webSocketPort") << QStringLiteral("70000")
                                << QStringLiteral("webSocketPort: 70000 is outside 0 to 65535") << qint64(-1);
    QTest::newRow("port with a fraction") << QStringLiteral("webSocketPort") << QStringLiteral("4480.5")
                                          << QStringLiteral("webSocketPort: \"4480.5\" is not a whole number") << qint64(-1);
    QTest::newRow("request time") << QStringLiteral("requestTime") << QStringLiteral("1700000000") << QString() << qint64(1700000000);
    // The message is cut before the upper limit, which is enough because form() compares only its
    // beginning.
    QTest::newRow("request time negative") << QStringLiteral("requestTime") << QStringLiteral("-1")
                                           << QStringLiteral("requestTime: -1 is outside 0 to ") << qint64(0);
    QTest::newRow("status") << QStringLiteral("status") << QStringLiteral("0") << QString() << qint64(0);
    // A refused status falls back to 2, the same default as in a file, not to 0, which is a status
    // of its own.
    QTest::newRow("status as words") << QStringLiteral("status") << QStringLiteral("two") << QStringLiteral("status: \"two\" is not a whole number") << qint64(2);
    QTest::newRow("relative folder") << QStringLiteral("packetFolder") << QStringLiteral("packets")
                                     << QStringLiteral("packetFolder: \"packets\" is not an absolute folder path") << qint64(0);
    // Blanks around a line and empty lines are dropped, so these five pieces give three origins.
    // The slash after 8080 is accepted and kept as typed. form() holds the expected list itself,
    // so another accepted origins row would have to give the same three.
    QTest::newRow("origins, one a line") << QStringLiteral("allowedOrigins") << QStringLiteral(" https://player.example.com\n\nnull\nhttp://10.0.0.5:8080/\n")
                                         << QString() << qint64(0);
    // A lone slash at the end passes, as in the row above, but a real path does not.
    QTest::newRow("origin with a path") << QStringLiteral("allowedOrigins") << QStringLiteral("https://player.example.com/watch")
                                        << QStringLiteral("allowedOrigins: \"https://player.example.com/watch\" is not a web origin") << qint64(0);
    QTest::newRow("origin without a scheme") << QStringLiteral("allowedOrigins") << QStringLiteral("player.example.com")
                                             << QStringLiteral("allowedOrigins: \"player.example.com\" is not a web origin") << qint64(0);
    QTest::newRow("origin, not http") << QStringLiteral("allowedOrigins") << QStringLiteral("file://")
                                      << QStringLiteral("allowedOrigins: \"file://\" is not a web origin") << qint64(0);
}

// What the dialog's fields hold, checked one by one: the problem names the field and why.
void HostSettingsTest::form()
{
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, problem);
    QFETCH(qint64, value);
    QList<HostSettings::Problem> problems;
    const HostSettings settings = HostSettings::fromForm({{key, typed}}, &problems);
    if (problem.isEmpty()) {
        // value(0) gives a default-constructed Problem when the list is empty, where first() would
        // reach outside it, so the message can be built even when there is nothing to report.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.value(0).describe()));
    } else {
        // Exactly one problem, which also makes the calls to first() below valid.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().key, key);
        QVERIFY2(problems.first().describe().startsWith(problem), qPrintable(problems.first().describe()));
    }
    // Brings the fields to one type, so that a single qint64 column serves all four. A key missing
    // from this map skips the value check.
    const QMap<QString, qint64> held {{QStringLiteral("roomId"), settings.roomId}, {QStringLiteral("webSocketPort"), settings.webSocketPort},
                                      {QStringLiteral("requestTime"), settings.requestTime}, {QStringLiteral("status"), settings.status}};
    if (held.contains(key))
        QCOMPARE(held.value(key), value);
    // The extra parentheses keep the commas of the braced list from splitting it into several
    // macro arguments.
    if (key == QLatin1String("allowedOrigins") && problem.isEmpty())
        QCOMPARE(settings.allowedOrigins, (QStringList {QStringLiteral("https://player.example.com"), QStringLiteral("null"),
                                                        QStringLiteral("http://10.0.0.5:8080/")}));
}

// The dialog's save: atomic, owner-only even over a file that others could read, keeping what
// the file held under keys the settings leave empty (the older packet file), and read back as
// written.
void HostSettingsTest::write()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gamehandler-obs/settings.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(writeText(path, R"({"roomId":1,"token":"old","packetFile":"/tmp/p.bin"})",
                      OwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Confirms the starting point: if the old file were already 0600, the check after the save
    // would prove nothing.
    QCOMPARE(modeOf(path), 0644);

    // packetFile is left unset on purpose, so that the old file's value has to survive the save.
    HostSettings settings;
    settings.roomId = 42;
    // The bytes of é in UTF-8. The hex escape ends at "w" because that is no hex digit; a letter
    // from a to f there would become part of it.
    settings.token = "n\xc3\xa9w";
    settings.webSocketPort = 4480;
    // Built from the temporary folder so that it is a full path; reading would refuse a relative
    // one.
    settings.packetFolder = dir.filePath(QStringLiteral("packets"));
    QString error;
    QVERIFY2(settings.write(path, &error), qPrintable(error));
    QCOMPARE(modeOf(path), 0600);
    // No helper file from the atomic save may remain beside the settings.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList {QStringLiteral("settings.json")});

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Parsed here without HostSettings, so that a mistake made alike in writing and reading cannot
    // cancel itself out.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(object.value(QStringLiteral("packetFile")).toString(), QStringLiteral("/tmp/p.bin"));
    QCOMPARE(object.value(QStringLiteral("webSocketPort")).toInt(), 4480);
    // In the file the token is JSON text, so its two UTF-8 bytes must have become the one
    // character U+00E9.
    QCOMPARE(object.value(QStringLiteral("token")).toString(), QStringLiteral("n\u00e9w"));

    QStringList problems;
    const HostSettings back = HostSettings::read(path, &problems);
    QCOMPARE(back.roomId, 42);
    QCOMPARE(back.token, settings.token);
    QCOMPARE(back.webSocketPort, 4480);
    QCOMPARE(back.packetFolder, settings.packetFolder);
    // The file now holds a token, so an empty list also shows that its mode no longer draws the
    // complaint about other readers.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// The allowed origins and the status service are written from the settings themselves, whatever
// the old file held: over a file that no longer parses (the streamer's hand edit gone wrong), or
// one that lists other sites, what is saved is what is read back at the next start.
void HostSettingsTest::writtenFromTheValue_data()
{
    QTest::addColumn<QByteArray>("old"); // empty: no file
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<QString>("service");

    const QStringList players {QStringLiteral("https://player.example.com"), QStringLiteral("null")};
    QTest::newRow("no file") << QByteArray() << players << QStringLiteral("http://127.0.0.1:8931/japi/universe/identification/pluginIsOpen");
    // The closing brace is missing, so the old text does not parse; saving must succeed
    // regardless.
    QTest::newRow("over a broken file") << QByteArray(R"({"roomId":1,"allowedOrigins":["https://player.example.com")") << players
                                        << QStringLiteral("https://platform.example/pluginIsOpen");
    // An empty service must erase the old address. This is the opposite of packetFile in write(),
    // which is kept when the settings leave it empty.
    QTest::newRow("other sites before") << QByteArray(R"({"allowedOrigins":["https://old.example"],"statusServiceUrl":"https://a.example"})")
                                        << players << QString();
    // An empty list is a choice too: the old site must not come back at the next read.
    QTest::newRow("none any more") << QByteArray(R"({"allowedOrigins":["https://old.example"]})") << QStringList() << QString();
}

void HostSettingsTest::writtenFromTheValue()
{
    QFETCH(QByteArray, old);
    QFETCH(QStringList, origins);
    QFETCH(QString, service);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    if (!old.isEmpty())
        QVERIFY(writeText(path, old, OwnerOnly));
    HostSettings settings;
    settings.roomId = 7;
    settings.allowedOrigins = origins;
    settings.statusServiceUrl = service;
    QString error;
    // The settings were built from scratch, not read from the old file, so anything of the old
    // values found below could only have been carried over by this call.
    QVERIFY2(settings.write(path, &error), qPrintable(error));
    QStringList problems;
    const HostSettings back = HostSettings::read(path, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(back.roomId, 7);
    QCOMPARE(back.allowedOrigins, origins);
    QCOMPARE(back.statusServiceUrl, service);
}

void HostSettingsTest::statusService_data()
{
    QTest::addColumn<QString>("address");
    // True if the address is kept as given, false if it is refused and the setting left empty.
    QTest::addColumn<bool>("taken");

    // Empty is a valid choice and raises no problem, so it counts as taken.
    QTest::newRow("empty: no reports") << QString() << true;
    QTest::newRow("https") << QStringLiteral("https://api.platform.example/japi/universe/identification/pluginIsOpen") << true;
    QTest::newRow("https with a port") << QStringLiteral("https://10.1.2.3:8443/pluginIsOpen") << true;
    QTest::newRow("http on 127.0.0.1") << QStringLiteral("http://127.0.0.1:8931/pluginIsOpen") << true;
    QTest::newRow("http on localhost") << QStringLiteral("http://localhost:8931/") << true;
    QTest::newRow("http on [::1]") << QStringLiteral("http://[::1]:8931/") << true;
    // The token would cross the network in the clear.
    QTest::newRow("http elsewhere") << QStringLiteral("http://api.platform.example/pluginIsOpen") << false;
    // A private network is still a network: plain http is accepted only for this machine itself.
    QTest::newRow("http on a LAN address") << QStringLiteral("http://192.168.1.5/pluginIsOpen") << false;
    // The host has to match as a whole; beginning with "localhost" is not enough.
    QTest::newRow("localhost as a subdomain") << QStringLiteral("http://localhost.evil.example/") << false;
    // A local host does not help when the scheme is neither http nor https.
    QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/") << false;
    QTest::newRow("no scheme") << QStringLiteral("api.platform.example/pluginIsOpen") << false;
    // User names and queries are refused even over https, which would pass without them.
    QTest::newRow("with a user") << QStringLiteral("https://me@api.platform.example/") << false;
    QTest::newRow("with a query") << QStringLiteral("https://api.platform.example/?token=x") << false;
}

// The status service's address, from the file and from the dialog alike: taken, or refused with
// no reports at all, never the built-in platform's address instead.
void HostSettingsTest::statusService()
{
    QFETCH(QString, address);
    QFETCH(bool, taken);

    QList<HostSettings::Problem> formProblems;
    const HostSettings typed = HostSettings::fromForm({{QStringLiteral("statusServiceUrl"), address}}, &formProblems);
    // A refusal and a problem go together: an accepted address reports none, a refused one at
    // least one. This also guarantees an entry for first() below.
    QCOMPARE(formProblems.isEmpty(), taken);
    if (taken)
        QCOMPARE(typed.statusServiceUrl, address);
    else
        QCOMPARE(formProblems.first().describe(), QStringLiteral("statusServiceUrl: \"%1\" is not an https address (or http on this machine)").arg(address));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Built with QJsonDocument so that the address is escaped correctly. For the empty row the key
    // is present with an empty text, not left out.
    QVERIFY(writeText(path, QJsonDocument(QJsonObject {{QStringLiteral("statusServiceUrl"), address}}).toJson(), OwnerOnly));
    QStringList problems;
    const HostSettings read = HostSettings::read(path, &problems);
    // A refused address reads as empty, which turns the reports off.
    QCOMPARE(read.statusServiceUrl, taken ? address : QString());
    QCOMPARE(problems.isEmpty(), taken);
    if (!taken)
        QVERIFY2(problems.first().contains(QLatin1String("no status reports are sent")), qPrintable(problems.first()));
}

// Entries are judged one by one: a wrong one is dropped with a complaint and the good ones beside
// it stay, in their order.
void HostSettingsTest::allowedOrigins_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<bool>("complains");

    QTest::newRow("not given") << QByteArray(R"({"roomId":1})") << QStringList() << false;
    QTest::newRow("two sites") << QByteArray(R"({"allowedOrigins":["https://player.example.com","http://10.0.0.5:8080"]})")
                               << QStringList {"https://player.example.com", "http://10.0.0.5:8080"} << false;
    // A single text is not taken as a list of one, even though the origin itself would be valid.
    QTest::newRow("one text, not a list") << QByteArray(R"({"allowedOrigins":"https://player.example.com"})") << QStringList() << true;
    QTest::newRow("a number among texts") << QByteArray(R"({"allowedOrigins":["https://a.example",5]})")
                                          << QStringList {"https://a.example"} << true;
    // "null" is kept as an origin, while the address with a path is dropped.
    QTest::newRow("a page's address, not an origin") << QByteArray(R"({"allowedOrigins":["https://a.example/player.html","null"]})")
                                                     << QStringList {"null"} << true;
}

// The web players a streamer lets in besides the local pages.
void HostSettingsTest::allowedOrigins()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, origins);
    QFETCH(bool, complains);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the text to disk; without it the read below could find an empty file.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QStringList problems;
    // This call also fills the problems that the next line examines, so the two must stay in this
    // order.
    QCOMPARE(HostSettings::read(path, &problems).allowedOrigins, origins);
    // Passes when exactly one of the two holds: no problems, or a row that expects some.
    QVERIFY2(problems.isEmpty() != complains, qPrintable(problems.join(QLatin1Char('\n'))));
}

// Runs on a QCoreApplication, so the tests need no display. The .moc include below is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(HostSettingsTest)
#include "tst_hostsettings.moc"
