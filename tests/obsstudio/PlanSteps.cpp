/*
 * Builds the steps of a test plug-in's plan as JSON objects. The functions run nothing and keep no
 * state: each one names its arguments and passes them to step(), directly or through act(), which
 * adds the kind of step. A test puts the objects into ObsStudioRun::Options::plan, and the run
 * writes them to the file the plug-in is given. The key names are therefore a contract with the
 * plug-in and have to change on both sides together.
 */
#include "PlanSteps.h"

namespace {

// The kind is the key and `what` its value: "wait", "ms" and {"ms": 500} give {"wait": "ms", "ms":
// 500}. It is set last, so it replaces an entry of the same name in `more`.
QJsonObject step(const char* kind, const QString& what, const QJsonObject& more)
{
    QJsonObject object = more;
    object[QString::fromLatin1(kind)] = what;
    return object;
}

} // namespace

namespace PlanSteps {

QJsonObject act(const QString& what, const QJsonObject& more)
{
    return step("do", what, more);
}

QJsonObject waitEvent(const QString& event, int count)
{
    return step("wait", QStringLiteral("event"), {{QStringLiteral("event"), event}, {QStringLiteral("count"), count}});
}

QJsonObject waitText(const QString& file, const QString& text, int count)
{
    return step("wait", QStringLiteral("text"), {{QStringLiteral("file"), file}, {QStringLiteral("text"), text}, {QStringLiteral("count"), count}});
}

// Takes the same arguments as waitText() and differs only in its kind, "check" in place of "wait".
QJsonObject checkText(const QString& file, const QString& text, int count)
{
    return step("check", QStringLiteral("text"), {{QStringLiteral("file"), file}, {QStringLiteral("text"), text}, {QStringLiteral("count"), count}});
}

QJsonObject waitPackets(const QString& file, int type, int count)
{
    return step("wait", QStringLiteral("packets"), {{QStringLiteral("file"), file}, {QStringLiteral("type"), type}, {QStringLiteral("count"), count}});
}

QJsonObject pause(int ms)
{
    return step("wait", QStringLiteral("ms"), {{QStringLiteral("ms"), ms}});
}

// The fields stay in an object of their own, so a field's name cannot clash with the step's own
// keys.
QJsonObject fillForm(const QString& object, const QJsonObject& fields, const QString& press, const QString& label)
{
    return act(QStringLiteral("form"), {{QStringLiteral("object"), object}, {QStringLiteral("fields"), fields},
                                        {QStringLiteral("press"), press}, {QStringLiteral("label"), label}});
}

QJsonObject readTexts(const QString& object, const QString& label)
{
    return act(QStringLiteral("readTexts"), {{QStringLiteral("object"), object}, {QStringLiteral("label"), label}});
}

QJsonObject waitLabel(const QString& object, const QString& child, const QString& text, int timeoutMs)
{
    return step("wait", QStringLiteral("label"), {{QStringLiteral("object"), object}, {QStringLiteral("child"), child},
                                                  {QStringLiteral("text"), text}, {QStringLiteral("timeoutMs"), timeoutMs}});
}

// The same "label" wait as waitLabel(); the key "pattern" in place of "text" tells the two apart.
QJsonObject waitLabelMatching(const QString& object, const QString& child, const QString& pattern, int timeoutMs)
{
    return step("wait", QStringLiteral("label"), {{QStringLiteral("object"), object}, {QStringLiteral("child"), child},
                                                  {QStringLiteral("pattern"), pattern}, {QStringLiteral("timeoutMs"), timeoutMs}});
}

QJsonObject waitShown(const QString& object, bool on)
{
    return step("wait", QStringLiteral("shown"), {{QStringLiteral("object"), object}, {QStringLiteral("on"), on}});
}

// The list's name goes under "object", as in the other steps on widgets.
QJsonObject checkItem(const QString& list, const QString& item, bool checked)
{
    return act(QStringLiteral("checkItem"), {{QStringLiteral("object"), list}, {QStringLiteral("item"), item},
                                             {QStringLiteral("checked"), checked}});
}

QJsonObject grab(const QString& object, const QString& file, const QSize& size)
{
    QJsonObject more {{QStringLiteral("object"), object}, {QStringLiteral("file"), file}};
    // A default QSize is invalid and leaves both keys out, so the step names no size. 0 by 0 is
    // valid to Qt and would be passed on.
    if (size.isValid()) {
        more[QStringLiteral("width")] = size.width();
        more[QStringLiteral("height")] = size.height();
    }
    return act(QStringLiteral("grab"), more);
}

QJsonObject setVisible(const QString& source, bool on)
{
    return act(QStringLiteral("visible"), {{QStringLiteral("source"), source}, {QStringLiteral("on"), on}});
}

} // namespace PlanSteps
