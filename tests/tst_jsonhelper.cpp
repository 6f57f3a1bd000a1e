/*
 * Runs table-driven Qt tests over two ways of handling JSON: the JsonHelper functions, which work
 * on Qt's QJson types, and the MessageJson parser and writer. Qt Test calls a slot once for each
 * row of the table that its "_data" partner fills, and QFETCH picks the columns up by name and
 * type. The JsonHelper tests compare with results written in the rows. The MessageJson tests have
 * no such results: they feed the same text to JsonHelper and take its answer as the expected one,
 * so they show that the two agree. Rows are independent, since parsers, objects and temporary
 * folders are built afresh in each call.
 */
#include "json/JsonHelper.h"
#include "json/MessageJson.h"
#include "json/MessageJsonParser.h"
#include "json/MessageJsonWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace JsonHelper;

namespace {

// Out-parameters start as this, so that "left unchanged" is observable.
QJsonObject sentinelObject()
{
    // No row's text has a member of this name, so a function that cleared or replaced its
    // out-parameter on failure would compare unequal.
    return QJsonObject {{QStringLiteral("sentinel"), 1}};
}

// Not empty on purpose: an empty array is a real result (an object document read as an array) and
// has to differ from an untouched one.
QJsonArray sentinelArray()
{
    return QJsonArray {QStringLiteral("sentinel")};
}

// Parses with Qt directly, so the getter tests do not depend on parseJsonObject. Text that does
// not parse gives an empty object, so a mistyped row would look like a missing key rather than a
// parse error.
QJsonObject objectFrom(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// The typed read a row checks.
enum class Getter { Double, Bool, String };
// Lets QVariant hold the enum, which Qt 5 needs before it can be a test column. The macro has to
// stand outside any namespace, after the enum.
Q_DECLARE_METATYPE(Getter)

class JsonHelperTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots through the meta-object and pairs "x_data" with "x" by name, so
    // renaming one means renaming the other. messageNumbersAsQt has no table and runs once.
    void parseObject_data();
    void parseObject();
    void parseArray_data();
    void parseArray();
    void intReads_data();
    void intReads();
    void scalarReads_data();
    void scalarReads();
    void containerReads_data();
    void containerReads();
    void writeText_data();
    void writeText();
    void findValue_data();
    void findValue();
    void readFiles_data();
    void readFiles();
    void messageValuesAsQt_data();
    void messageValuesAsQt();
    void messageMembersAddedAsQt_data();
    void messageMembersAddedAsQt();
    void messageNumbersAsQt();
    void messageReadsAsQt_data();
    void messageReadsAsQt();
};

// "ok" is the return value and "expected" the out-parameter afterwards: the sentinel where parsing
// fails, since a failed parse must leave the caller's object alone.
void JsonHelperTest::parseObject_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("empty text") << QByteArray() << false << sentinelObject();
    QTest::newRow("lone opening brace") << QByteArray("{") << false << sentinelObject();
    QTest::newRow("trailing garbage") << QByteArray("{\"a\":1} x") << false << sentinelObject();
    QTest::newRow("whitespace only") << QByteArray("  ") << false << sentinelObject();
    // A valid document of the wrong kind is not a failure: the call returns true and overwrites
    // the sentinel with an empty object.
    QTest::newRow("array document gives empty object") << QByteArray("[1,2]") << true << QJsonObject();
    QTest::newRow("empty object") << QByteArray("{}") << true << QJsonObject();
    QTest::newRow("object replaces out")
        << QByteArray("{\"Port\":50051,\"name\":\"x\"}") << true
        << QJsonObject {{"Port", 50051}, {"name", "x"}};
    QTest::newRow("non-ASCII text survives")
        << QByteArray("{\"name\":\"J\xc3\xa4ger \xe2\x9c\x93\"}") << true
        << QJsonObject {{"name", QString::fromUtf8("J\xc3\xa4ger \xe2\x9c\x93")}};
    // Malformed UTF-8 is read as U+FFFD, as Qt's decoder gives it, and the rest of the document
    // stands: a Latin-1 byte, an encoded surrogate, an overlong form, a truncated sequence, a lead
    // byte beyond U+10FFFF.
    const struct {
        // Goes into the row's name, so that a failure tells which kind of malformed input it was.
        const char* tag;
        // Placed between the quotes of a JSON string. For the truncated sequence, the closing
        // quote therefore follows the unfinished bytes directly, and decoding must not swallow it.
        QByteArray bytes;
    } malformed[] = {
        {"Latin-1 byte", QByteArray("caf\xE9")},
        {"encoded surrogate", QByteArray("\xED\xA0\x80")},
        {"overlong slash", QByteArray("\xC0\xAF")},
        {"truncated sequence", QByteArray("x\xE2\x82")},
        {"lead byte above U+10FFFF", QByteArray("\xF5\x80\x80\x80")},
    };
    for (const auto& row : malformed) {
        // The "Port" member after the broken string shows that parsing goes on behind it.
        // QString::fromUtf8 supplies the expected name, so the table need not state how many
        // U+FFFD a sequence turns into.
        QTest::newRow(qPrintable(QStringLiteral("invalid UTF-8: %1").arg(QLatin1String(row.tag))))
            << QByteArray("{\"name\":\"" + row.bytes + "\",\"Port\":5}") << true
            << QJsonObject {{"name", QString::fromUtf8(row.bytes)}, {"Port", 5}};
    }
    // Decoded first, a backslash meets U+FFFD and the escape is bad, however Qt's parser would
    // have taken the raw byte after it.
    QTest::newRow("invalid UTF-8 after a backslash") << QByteArray("{\"a\":\"\\\x86\"}") << false << sentinelObject();
    // Pins the replacement character itself, whereas the rows above would follow whatever
    // QString::fromUtf8 gave.
    QTest::newRow("invalid UTF-8 reads as U+FFFD")
        << QByteArray("{\"name\":\"caf\xE9\"}") << true << QJsonObject {{"name", QStringLiteral("caf\uFFFD")}};
    // Texts cut short inside a value, and brackets and quotes inside strings.
    QTest::newRow("ends inside a nested object") << QByteArray("{\"dat\":{\"gameWindow\":{\"clientWidth\":1920") << false
                                                 << sentinelObject();
    QTest::newRow("ends inside an array") << QByteArray("{\"a\":[1,[2") << false << sentinelObject();
    QTest::newRow("ends inside a string") << QByteArray("{\"a\":\"open") << false << sentinelObject();
    // The text is {"a":"x\"} and its last quote is escaped, so neither the string nor the object
    // is closed.
    QTest::newRow("ends after an escaped quote") << QByteArray("{\"a\":\"x\\\"}") << false << sentinelObject();
    QTest::newRow("brackets inside strings") << QByteArray("{\"a\":\"}{][\",\"b\\\\\":\"\\\\\"}") << true
                                             << QJsonObject {{"a", "}{]["}, {"b\\", "\\"}};
}

void JsonHelperTest::parseObject()
{
    QFETCH(QByteArray, utf8);
    QFETCH(bool, ok);
    QFETCH(QJsonObject, expected);

    // The text overload and the byte overload must agree in every case.
    QJsonObject fromText = sentinelObject();
    // Malformed bytes are already U+FFFD when this overload gets the text. The byte overload below
    // gets them raw and must come to the same result by itself.
    QCOMPARE(parseJsonObject(QString::fromUtf8(utf8), fromText), ok);
    QCOMPARE(fromText, expected);

    QJsonObject fromBytes = sentinelObject();
    QCOMPARE(parseJsonObject(utf8, fromBytes), ok);
    QCOMPARE(fromBytes, expected);
}

// Mirrors the object table: a failed parse leaves the sentinel, while a document of the other kind
// succeeds with an empty result.
void JsonHelperTest::parseArray_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonArray>("expected");

    QTest::newRow("empty text") << QString() << false << sentinelArray();
    QTest::newRow("lone opening bracket") << QStringLiteral("[") << false << sentinelArray();
    QTest::newRow("object document gives empty array") << QStringLiteral("{\"a\":1}") << true << QJsonArray();
    QTest::newRow("array") << QStringLiteral("[1,\"two\",{\"x\":3}]") << true
                           << QJsonArray {1, "two", QJsonObject {{"x", 3}}};
}

void JsonHelperTest::parseArray()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QJsonArray, expected);

    QJsonArray out = sentinelArray();
    QCOMPARE(parseJsonArray(text, out), ok);
    QCOMPARE(out, expected);
}

// The test passes -1 as the default and no row stores -1, so an expected -1 means that the stored
// value was refused.
void JsonHelperTest::intReads_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expected");

    QTest::newRow("whole number") << QByteArray("{\"v\":42}") << 42;
    QTest::newRow("negative whole number") << QByteArray("{\"v\":-7}") << -7;
    // The value decides, not the spelling: 3.0 is whole and reads as 3.
    QTest::newRow("whole number written with a fraction part") << QByteArray("{\"v\":3.0}") << 3;
    QTest::newRow("largest int") << QByteArray("{\"v\":2147483647}") << std::numeric_limits<int>::max();
    QTest::newRow("smallest int") << QByteArray("{\"v\":-2147483648}") << std::numeric_limits<int>::min();
    // 2147483648 is 2^31, one more than an int holds. Converting such a double to int is undefined
    // in C++, so the default has to come back instead of a converted value.
    QTest::newRow("one above int range") << QByteArray("{\"v\":2147483648}") << -1;
    QTest::newRow("one below int range") << QByteArray("{\"v\":-2147483649}") << -1;
    QTest::newRow("huge number") << QByteArray("{\"v\":1e300}") << -1;
    QTest::newRow("fraction") << QByteArray("{\"v\":1.5}") << -1;
    // Cutting off the fraction would give 0 here and 1 in the row above, so both rows would catch
    // a getter that truncates.
    QTest::newRow("small negative fraction") << QByteArray("{\"v\":-0.25}") << -1;
    QTest::newRow("string form of a number") << QByteArray("{\"v\":\"5\"}") << -1;
    QTest::newRow("boolean") << QByteArray("{\"v\":true}") << -1;
    QTest::newRow("null") << QByteArray("{\"v\":null}") << -1;
    QTest::newRow("object") << QByteArray("{\"v\":{}}") << -1;
    QTest::newRow("missing") << QByteArray("{\"w\":5}") << -1;
}

void JsonHelperTest::intReads()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);

    QCOMPARE(getJsonInt(objectFrom(json), QStringLiteral("v"), -1), expected);
}

void JsonHelperTest::scalarReads_data()
{
    // Each row reads "v" with one getter; the default is chosen to differ from the stored value.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Getter>("getter");
    // QVariant lets one table serve three result types; scalarReads turns both values back into
    // the type that the row's getter reads.
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("double from number") << QByteArray("{\"v\":0.125}") << Getter::Double << QVariant(-1.0) << QVariant(0.125);
    QTest::newRow("double from whole number") << QByteArray("{\"v\":12}") << Getter::Double << QVariant(-1.0) << QVariant(12.0);
    // A getter that converted text would return 0.5; the default shows that the JSON type has to
    // match.
    QTest::newRow("double from string") << QByteArray("{\"v\":\"0.5\"}") << Getter::Double << QVariant(-1.0) << QVariant(-1.0);
    QTest::newRow("double from null") << QByteArray("{\"v\":null}") << Getter::Double << QVariant(-1.0) << QVariant(-1.0);
    QTest::newRow("bool true") << QByteArray("{\"v\":true}") << Getter::Bool << QVariant(false) << QVariant(true);
    QTest::newRow("bool false") << QByteArray("{\"v\":false}") << Getter::Bool << QVariant(true) << QVariant(false);
    // Here and in the next row a conversion would yield true, so the default is false to make one
    // visible.
    QTest::newRow("bool from number") << QByteArray("{\"v\":1}") << Getter::Bool << QVariant(false) << QVariant(false);
    QTest::newRow("bool from string") << QByteArray("{\"v\":\"true\"}") << Getter::Bool << QVariant(false) << QVariant(false);
    QTest::newRow("bool missing") << QByteArray("{}") << Getter::Bool << QVariant(true) << QVariant(true);
    QTest::newRow("string") << QByteArray("{\"v\":\"abc\"}") << Getter::String << QVariant("dflt") << QVariant("abc");
    // The default stands in for a missing value or one of another type, not for an empty string.
    QTest::newRow("empty string is a string") << QByteArray("{\"v\":\"\"}") << Getter::String << QVariant("dflt") << QVariant("");
    QTest::newRow("string from number") << QByteArray("{\"v\":3}") << Getter::String << QVariant("dflt") << QVariant("dflt");
    QTest::newRow("string from null") << QByteArray("{\"v\":null}") << Getter::String << QVariant("dflt") << QVariant("dflt");
}

void JsonHelperTest::scalarReads()
{
    QFETCH(QByteArray, json);
    QFETCH(Getter, getter);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, expected);

    const QJsonObject object = objectFrom(json);
    const QString key = QStringLiteral("v");
    // There is no default case: a new Getter value needs its own case, or its rows would compare
    // nothing and still pass.
    switch (getter) {
    case Getter::Double:
        QCOMPARE(getJsonDouble(object, key, defaultValue.toDouble()), expected.toDouble());
        break;
    case Getter::Bool:
        QCOMPARE(getJsonBool(object, key, defaultValue.toBool()), expected.toBool());
        break;
    case Getter::String:
        QCOMPARE(getJsonString(object, key, defaultValue.toString()), expected.toString());
        break;
    }
}

// Each row is read both as an object and as an array, hence two flags; at most one of them is
// true.
void JsonHelperTest::containerReads_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("objectFound");
    QTest::addColumn<bool>("arrayFound");

    QTest::newRow("object value") << QByteArray("{\"v\":{\"x\":1}}") << true << false;
    QTest::newRow("array value") << QByteArray("{\"v\":[1,2]}") << false << true;
    QTest::newRow("empty object value") << QByteArray("{\"v\":{}}") << true << false;
    // The braces are inside a string, and a string's content is not parsed as JSON.
    QTest::newRow("string value") << QByteArray("{\"v\":\"{}\"}") << false << false;
    QTest::newRow("null value") << QByteArray("{\"v\":null}") << false << false;
    QTest::newRow("missing") << QByteArray("{\"w\":{}}") << false << false;
}

void JsonHelperTest::containerReads()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, objectFound);
    QFETCH(bool, arrayFound);

    const QJsonObject object = objectFrom(json);
    // Taken straight from Qt, so the rows only say whether a container is found, not what it
    // holds.
    const QJsonValue stored = object.value(QStringLiteral("v"));

    QJsonObject objectOut = sentinelObject();
    QCOMPARE(getJsonObject(object, QStringLiteral("v"), objectOut), objectFound);
    // When nothing is found the out-parameter must still hold the sentinel. The array check below
    // follows the same rule.
    QCOMPARE(objectOut, objectFound ? stored.toObject() : sentinelObject());

    QJsonArray arrayOut = sentinelArray();
    QCOMPARE(getJsonArray(object, QStringLiteral("v"), arrayOut), arrayFound);
    QCOMPARE(arrayOut, arrayFound ? stored.toArray() : sentinelArray());
}

// The members are given out of key order, such as "type" before "debug", because QJsonObject keeps
// them sorted and the text must show that order.
void JsonHelperTest::writeText_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("expected");

    QTest::newRow("keys in ascending order") << QJsonObject {{"type", 1}, {"debug", false}}
                                             << QStringLiteral("{\"debug\":false,\"type\":1}");
    QTest::newRow("nested, no spaces")
        << QJsonObject {{"stream", QJsonObject {{"w", 0.5}, {"h", 1}}}, {"cards", QJsonArray {1, "a"}}}
        << QStringLiteral("{\"cards\":[1,\"a\"],\"stream\":{\"h\":1,\"w\":0.5}}");
    QTest::newRow("non-ASCII written as UTF-8") << QJsonObject {{"n", QString::fromUtf8("\xc3\xa9")}}
                                                << QString::fromUtf8("{\"n\":\"\xc3\xa9\"}");
    QTest::newRow("empty object") << QJsonObject() << QStringLiteral("{}");
}

void JsonHelperTest::writeText()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, expected);

    QCOMPARE(jsonObjectToText(object), expected);
    // The byte form must be exactly the UTF-8 encoding of the text form, so one expected string
    // covers both.
    QCOMPARE(jsonObjectToUtf8(object), expected.toUtf8());

    // The indented form must read back as the same object.
    QJsonObject reread;
    QVERIFY(parseJsonObject(jsonObjectToText(object, QJsonDocument::Indented), reread));
    QCOMPARE(reread, object);

    // An array of one object adds just the brackets: {} becomes [{}], with no space or line break.
    const QJsonArray wrapped {object};
    QCOMPARE(jsonArrayToText(wrapped), QLatin1Char('[') + expected + QLatin1Char(']'));
}

// The rows fix the search order: an object's own members come before nested ones, nested ones
// follow in key order, and array elements in their own order.
void JsonHelperTest::findValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("only inside an object nested in an array member")
        << QStringLiteral("{\"list\":[1,{\"inner\":{\"k\":\"deep\"}}]}") << true << QJsonValue("deep");
    // "a" sorts before "k", so a plain depth-first walk would meet "nested" first. The object's
    // own members have to be checked before going deeper.
    QTest::newRow("top-level member preferred over nested")
        << QStringLiteral("{\"a\":{\"k\":\"nested\"},\"k\":\"top\"}") << true << QJsonValue("top");
    // "b" comes first in the text, but QJsonObject holds "a" first, so the search reaches 1 before
    // 2.
    QTest::newRow("first member in key order wins")
        << QStringLiteral("{\"b\":{\"k\":2},\"a\":{\"k\":1}}") << true << QJsonValue(1);
    // A stored null counts as found: the call returns true and hands the null out.
    QTest::newRow("array inside array")
        << QStringLiteral("{\"m\":[[{\"k\":null}]]}") << true << QJsonValue(QJsonValue::Null);
    QTest::newRow("array elements in order")
        << QStringLiteral("{\"m\":[{\"x\":0},{\"k\":\"first\"},{\"k\":\"second\"}]}") << true << QJsonValue("first");
    // The key's name occurs here only as a string value, which is no match, and "out" stays as it
    // was.
    QTest::newRow("scalars are not searched")
        << QStringLiteral("{\"m\":\"k\",\"n\":[\"k\"]}") << false << QJsonValue("untouched");
    QTest::newRow("unparsable text") << QStringLiteral("{\"k\":") << false << QJsonValue("untouched");
}

void JsonHelperTest::findValue()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(QJsonValue, expected);

    const QString key = QStringLiteral("k");
    QJsonValue out("untouched");
    QCOMPARE(findJsonValueInText(text, key, out), found);
    QCOMPARE(out, expected);

    // The object and array entry points must reach the same value as the text one.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // For the unparsable row the document is null, so just the text entry point is checked there.
    if (document.isObject()) {
        QJsonValue viaObject("untouched");
        QCOMPARE(findJsonValue(document.object(), key, viaObject), found);
        QCOMPARE(viaObject, expected);

        QJsonValue viaArray("untouched");
        // The leading 0 makes the search pass over a scalar element before it reaches the object.
        QCOMPARE(findJsonValueInArray(QJsonArray {0, document.object()}, key, viaArray), found);
        QCOMPARE(viaArray, expected);
    }
}

// Each file is read once as an object and once as an array. For valid JSON both reads succeed, and
// the one of the wrong kind gives an empty container.
void JsonHelperTest::readFiles_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("objectOk");
    QTest::addColumn<QJsonObject>("expectedObject");
    QTest::addColumn<bool>("arrayOk");
    QTest::addColumn<QJsonArray>("expectedArray");

    QTest::newRow("object file") << true << QByteArray("{\"Port\":123,\"n\":\"\xc3\xa9\"}\n")
                                 << true << QJsonObject {{"Port", 123}, {"n", QString::fromUtf8("\xc3\xa9")}}
                                 << true << QJsonArray();
    QTest::newRow("array file") << true << QByteArray("[1,2]") << true << QJsonObject() << true << QJsonArray {1, 2};
    QTest::newRow("CRLF line ends") << true << QByteArray("{\r\n\"a\": 1\r\n}\r\n")
                                    << true << QJsonObject {{"a", 1}} << true << QJsonArray();
    QTest::newRow("malformed file") << true << QByteArray("{\"a\":") << false << sentinelObject() << false << sentinelArray();
    QTest::newRow("empty file") << true << QByteArray() << false << sentinelObject() << false << sentinelArray();
    QTest::newRow("missing file") << false << QByteArray() << false << sentinelObject() << false << sentinelArray();
}

void JsonHelperTest::readFiles()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, objectOk);
    QFETCH(QJsonObject, expectedObject);
    QFETCH(bool, arrayOk);
    QFETCH(QJsonArray, expectedArray);

    // A new folder for each row, removed with its content at the end of the call, so the "missing
    // file" row cannot find a file left by an earlier one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data.json"));
    if (exists) {
        // The inner scope matters: leaving it closes the file and flushes its buffer before the
        // readers open the same path.
        QFile file(path);
        // Opened without QIODevice::Text, so line ends are not translated and the CRLF row reaches
        // the disk byte for byte.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

    QJsonObject object = sentinelObject();
    QCOMPARE(readJsonObjectFile(path, object), objectOk);
    QCOMPARE(object, expectedObject);

    QJsonArray array = sentinelArray();
    QCOMPARE(readJsonArrayFile(path, array), arrayOk);
    QCOMPARE(array, expectedArray);
}

// The message path's own parser and writer (MessageJson) give what Qt's give: the same texts
// refused, and the same bytes written for the rest.
void JsonHelperTest::messageValuesAsQt_data()
{
    // The only column, since both the verdict and the expected bytes come from Qt's own parse
    // during the test.
    QTest::addColumn<QByteArray>("text");

    // Accepted and refused texts are mixed without a mark. Some literals are split, as in
    // "\xef\xbb\xbf" "a", because a hex escape takes in every hex digit after it and would
    // otherwise swallow the "a".
    const QByteArray texts[] = {
        // Qt's grammar: what it takes beyond strict JSON, and what it refuses.
        "{\"a\":.5,\"b\":1.,\"c\":-.5e3,\"d\":0e999,\"e\":1.e5,\"f\":2.}", "{\"a\":-}", "{\"a\":1e}", "{\"a\":1e+}",
        "{\"a\":.e1}", "{\"a\":00}", "{\"a\":-01}", "{\"a\":1e400}", "{\"a\":1e-400}", "{\"a\":1,}", "{\"a\":[1,2,]}",
        "{} x", "{}  ", "\xef\xbb\xbf{\"a\":1}", " {\"a\":1}", "[1]", "{\"a\":nul}", "{\"a\":tru}", "{\"a\":1}}",
        "{\"a\":\"x\"", "{\"a\":1\f}", "", "{", "{\"a\" : 1 , \"b\" :[ 1 , 2 ] }",
        // Strings: escapes Qt reads as their character, raw control characters, surrogates.
        "{\"a\":\"\\a\\q\\/\\U0041\"}", "{\"a\":\"\x01\t\x7f\"}", "{\"a\":\"\\u0000x\\u001f\"}",
        "{\"a\":\"\\ud800\"}", "{\"a\":\"x\\uDE00\"}", "{\"a\":\"\\ud83d\\ude00\"}", "{\"a\":\"\\uD800\\uD800\\uDC00\"}",
        "{\"a\":\"\\u004\"}", "{\"a\":\"\\u00g1\"}", "{\"a\":\"\\\xc3\xa9\"}",
        // Bytes that are not UTF-8 read as U+FFFD.
        "{\"a\":\"caf\xe9\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"\xff\":1,\"\\ud800\":2}",
        // Numbers as Qt writes them.
        "{\"a\":[-0,-0.0,1e21,1e20,9007199254740993,18446744073709551616,-9223372036854775808,0.1,1.5e300,-1e-7,"
        "5e-324,2.5e-324,1e-320,123456789012,0.0000001,1e5,100000000000000000000000,1e-5,0.0001]}",
        // Keys: sorted as Qt sorts them, the last of a name kept.
        "{\"b\":1,\"a\":2,\"b\":3}", "{\"\\u00e9\":1,\"z\":2}", "{\"\\u00e9\":1,\"\xc3\xa9\":2}",
        "{\"\xee\x80\x80\":1,\"\\ud83d\\ude00\":2}", "{\"\\uffff\":1,\"\\ud83d\\ude00\":2}",
        "{\"\xee\x80\x80\":1,\"\xf0\x9f\x98\x80\":2,\"\xef\xbc\xa1\":3,\"\\ud800\":4,\"\\uffff\":5}",
        "{\"a\":{\"y\":[{\"k\":1,\"k\":{\"z\":0,\"a\":1}}],\"x\":null},\"a\":{\"q\":true}}",
        // A byte order mark at the start of a string: Qt drops one from a string without escapes
        // as it reads it (a key after ordering and matching by it), and keeps an escaped one.
        "{\"\xef\xbb\xbf" "a\":\"\xef\xbb\xbf" "b\",\"c\":\"x\xef\xbb\xbf\"}", "{\"\\ufeffa\":\"\\ufeffb\"}",
        "{\"\xef\xbb\xbf\xef\xbb\xbf" "d\":[\"\xef\xbb\xbf\xef\xbb\xbf\"]}", "{\"\xef\xbb\xbf\":[\"\xef\xbb\xbf\"]}",
        "{\"\xef\xbb\xbf" "a\":1,\"a\":2}", "{\"\xef\xbb\xbf\\n\":\"\xef\xbb\xbf\\t\"}",
        // Keys beyond ASCII of both forms, where Qt's order is not a strict one: its parser's
        // steps decide (the lone surrogate and U+FFFD count as equal, and are not neighbours).
        "{\"friendlyMinion\":[],\"opponentMinion\":[],\"\\ud83d\\ude00\":3,\"\\uff5a\":4,\"\xef\xbf\xbd\":5,\"\\ud83d\":6}",
        // Raw line feeds in strings and keys, which Qt takes as they stand.
        "{\"a\nb\":\"c\nd\",\"\xc3\xa9\n\":1,\"\\u00e9\n\":2,\"\\ud83d\n\":[\"\n\"]}",
    };
    // Hex keeps quotes and control bytes out of the row's name. 60 digits cover the first 30
    // bytes, so texts that are alike for longer would share a name.
    for (const QByteArray& text : texts)
        QTest::newRow(text.toHex().left(60).constData()) << text;
    // Beyond 16 members Qt's parser sorts without keeping equal names in their order (std::sort),
    // and of two equal names it may keep the first.
    QByteArray many = "{\"k0\":0,\"k0\":-1";
    // Counts down from k15 to k1, which with the two k0 members makes 17. Their values 0 and -1
    // show which k0 was kept.
    for (int i = 15; i > 0; --i)
        many += ",\"k" + QByteArray::number(i) + "\":" + QByteArray::number(16 - i);
    QTest::newRow("17 members, a name twice") << many + '}';
    // Qt refuses nesting beyond 1024 levels.
    QTest::newRow("1024 levels") << "{\"a\":" + QByteArray(1023, '[') + QByteArray(1023, ']') + '}';
    // The outer object is a level too: 1023 arrays inside it make 1024, and 1024 arrays make 1025.
    QTest::newRow("1025 levels") << "{\"a\":" + QByteArray(1024, '[') + QByteArray(1024, ']') + '}';
}

void JsonHelperTest::messageValuesAsQt()
{
    QFETCH(QByteArray, text);

    QJsonObject object;
    // Qt's verdict is the expected value for the other parser, whether it accepts or refuses the
    // text.
    const bool parsed = parseJsonObject(text, object);
    MessageJson::Parser parser;
    QCOMPARE(parser.parse(text.constData(), size_t(text.size())), parsed);
    // Both have refused the text, so there is no tree to write.
    if (!parsed)
        return;
    MessageJson::Writer writer;
    QByteArray written;
    writer.write(parser.root(), written, &parser);
    // Comparing bytes checks key order, the choice between equal names, escapes and number layout
    // in one go.
    QCOMPARE(written, jsonObjectToUtf8(object));
}

// Members set and added after the parse, as the message path does to a card message's data (its
// card lists written back, then "stream" and "deckCode"): QJsonObject places each by binary
// search among the members its parser sorted, and the message path's writer places them there
// too.
void JsonHelperTest::messageMembersAddedAsQt_data()
{
    QTest::addColumn<QByteArray>("text");
    // Names to set after the parse, in this order; the order counts, because each insertion
    // searches among the members already there.
    QTest::addColumn<QStringList>("added");

    // The first two names are in the text already and get replaced; the last two are new and get
    // inserted.
    const QStringList data {QStringLiteral("friendlyMinion"), QStringLiteral("opponentMinion"),
                            QStringLiteral("stream"), QStringLiteral("deckCode")};
    const QByteArray cards = "\"friendlyMinion\":[],\"opponentMinion\":[],";
    // Keys beyond ASCII of both forms: an escaped surrogate pair, an escaped U+FF5A, an escaped
    // lone surrogate and a raw U+FFFD, in three orders.
    QTest::newRow("lone surrogate dropped before")
        << "{" + cards + "\"\\ud83d\\ude00\":3,\"\\uff5a\":4,\"\\ud83d\":5,\"\xef\xbf\xbd\":6}" << data;
    // The same four keys in another order. The values are numbered by position, so the output
    // shows which of the two keys that count as equal has survived.
    QTest::newRow("full-width z first")
        << "{" + cards + "\"\\uff5a\":3,\"\\ud83d\":4,\"\\ud83d\\ude00\":5,\"\xef\xbf\xbd\":6}" << data;
    QTest::newRow("lone surrogate first")
        << "{" + cards + "\"\\ud83d\":3,\"\\uff5a\":4,\"\\ud83d\\ude00\":5,\"\xef\xbf\xbd\":6}" << data;
    // Both at once: more than 16 members with keys of both forms.
    QTest::newRow("keys of both forms, more than 16 members")
        << QByteArray("{\"\\ud83d\":0,\"friendlyMinion\":1,\"z\":2,\"\xf0\x9f\x98\x80\":3,\"\\ue000\":4,\"b\\u00e9\":5,\"\\uff5a\":6,\"\\ud83d\":7,\"\\ud83d\\ude00\":8,\"a\":9,\"\xef\xbd\x9a\":10,\"\\ufffd\":11,\"gameWindow\":12,\"\\ud83d\":13,\"\xef\xbf\xbd\":14,\"\\udc00\":15,\"z\":16,\"\\uff5a\":17}")
        << QStringList {QStringLiteral("stream"), QStringLiteral("deckCode")};
    // Of two equal names among more than 16 members, Qt may keep the first.
    QTest::newRow("ASCII, more than 16 members")
        << "{" + cards + "\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":10,\"k\":11,\"l\":12,"
           "\"m\":13,\"n\":14,\"o\":15,\"friendlyMinion\":[1]}"
        << QStringList {QStringLiteral("stream"), QStringLiteral("deckCode")};
}

void JsonHelperTest::messageMembersAddedAsQt()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, added);

    QJsonObject object;
    QVERIFY(parseJsonObject(text, object));
    MessageJson::Parser parser;
    QVERIFY(parser.parse(text.constData(), size_t(text.size())));
    // RapidJSON values joined into one tree should share its allocator, so the added ones are
    // built with the parser's. The parser has to outlive them.
    MessageJson::Allocator& allocator = parser.allocator();
    QList<QByteArray> names; // the added members' names point into these
    for (int i = 0; i < added.size(); ++i) {
        // A growing list moves its QByteArray entries but not the characters they point to, so
        // earlier names stay valid. The list must live until the write below is done.
        names.append(added.at(i).toUtf8());
        const QByteArray& name = names.last();
        // Sets {"n": i} on the Qt side; the lines below build the same value for the message tree.
        // The number i shows which addition ended up where.
        object[added.at(i)] = QJsonObject {{QStringLiteral("n"), i}};
        MessageJson::Value value(rapidjson::kObjectType);
        MessageJson::Value number(i);
        // AddMember takes over "number" and leaves it null, so value and number are created anew
        // in each pass.
        value.AddMember("n", number, allocator);
        MessageJson::set(parser.root(), MessageJson::Name(name.constData(), size_t(name.size())), value, allocator);
    }
    MessageJson::Writer writer;
    QByteArray written;
    writer.write(parser.root(), written, &parser);
    QCOMPARE(written, jsonObjectToUtf8(object));
}

void JsonHelperTest::messageNumbersAsQt()
{
    // Doubles of every magnitude, from a fixed seed, and whole numbers around 2^53 and 2^64.
    std::mt19937_64 random(20210916);
    QByteArray text = "{\"n\":[";
    for (int i = 0; i < 20000; ++i) {
        // Random bits read as a double spread the samples over all exponents, which a uniform
        // distribution would not. memcpy is the defined way to reinterpret them.
        uint64_t bits = random();
        double number;
        std::memcpy(&number, &bits, sizeof number);
        // Infinities and NaNs, about one pattern in 2048, have no JSON spelling and would make the
        // text unparsable.
        if (!std::isfinite(number))
            continue;
        // 17 significant digits are enough for any double to read back as the same value.
        text += QByteArray::number(number, 'g', 17) + ',';
    }
    // Fractions as the cards' are, and around the powers of ten where the layout changes.
    std::uniform_real_distribution<double> fraction(0, 2);
    // i % 12 - 6 runs from -6 to 5, so fractions below 2 are scaled to between millionths and just
    // under 200000.
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(fraction(random) * std::pow(10.0, double(i % 12 - 6)), 'g', 17) + ',';
    for (int exponent = -8; exponent < 24; ++exponent) {
        const double power = std::pow(10.0, double(exponent));
        // Takes each power, the nearest double on either side and its negative, so a switch of
        // number layout one step too early or too late shows up.
        for (const double number : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), -power})
            text += QByteArray::number(number, 'g', 17) + ',';
    }
    // The sums are rounded to a double first: 2^50 + 1 is exact, but 2^53 + 1 becomes 2^53. Format
    // 'f' with no decimals writes all digits without an exponent.
    for (int shift = 50; shift < 66; ++shift)
        text += QByteArray::number(std::ldexp(1.0, shift) + 1, 'f', 0) + ',' + QByteArray::number(-std::ldexp(1.0, shift) - 3, 'f', 0) + ',';
    // The final 0 follows the last comma, as a trailing comma would make the array invalid.
    text += "0]}";

    QJsonObject object;
    QVERIFY(parseJsonObject(text, object));
    MessageJson::Parser parser;
    QVERIFY(parser.parse(text.constData(), size_t(text.size())));
    MessageJson::Writer writer;
    QByteArray written;
    writer.write(parser.root(), written, &parser);
    QCOMPARE(written, jsonObjectToUtf8(object));
}

void JsonHelperTest::messageReadsAsQt_data()
{
    QTest::addColumn<QByteArray>("value");

    // Covers both sides of the int range, a whole number in exponent form (1e3 is 1000), 2^53 + 1,
    // which no double holds, the other JSON kinds, and a leading byte order mark both raw and
    // escaped.
    for (const char* value : {"7", "-7", "7.5", "2147483647", "2147483648", "-2147483648", "-2147483649", "1e3", "-0.0",
                              "9007199254740993", "\"7\"", "true", "false", "null", "[]", "{}", "\"\"",
                              "\"\xef\xbb\xbfHERO_01\"", "\"\\ufeffHERO_01\""})
        QTest::newRow(value) << QByteArray(value);
}

void JsonHelperTest::messageReadsAsQt()
{
    QFETCH(QByteArray, value);

    // "k2" begins with "k", so a lookup that compared only the start of a name could pick the
    // wrong member.
    const QByteArray text = "{\"k\":" + value + ",\"k2\":0}";
    QJsonObject object;
    QVERIFY(parseJsonObject(text, object));
    MessageJson::Parser parser;
    QVERIFY(parser.parse(text.constData(), size_t(text.size())));
    const MessageJson::Value& root = parser.root();
    QCOMPARE(MessageJson::getInt(root, "k", -1), getJsonInt(object, QStringLiteral("k"), -1));
    // Read with both defaults, because with one alone a stored value equal to it could not be told
    // from a fallback.
    QCOMPARE(MessageJson::getBool(root, "k", true), getJsonBool(object, QStringLiteral("k"), true));
    QCOMPARE(MessageJson::getBool(root, "k", false), getJsonBool(object, QStringLiteral("k"), false));
    QCOMPARE(MessageJson::isObject(root, "k"), object.value(QStringLiteral("k")).isObject());
    const MessageJson::Value* k = MessageJson::find(root, "k");
    // Has to come before the next line, which dereferences the pointer.
    QVERIFY(k);
    // Qt's toString() gives an empty string for values that are not strings, so the left side
    // supplies one for them.
    QCOMPARE(k->IsString() ? MessageJson::toQString(*k) : QString(), object.value(QStringLiteral("k")).toString());
    QCOMPARE(MessageJson::getInt(root, "missing", -1), -1);
}

// Generates a main() with a QCoreApplication, so the tests need no display. The .moc include has
// to follow the class, because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same translation unit.
QTEST_GUILESS_MAIN(JsonHelperTest)
#include "tst_jsonhelper.moc"
