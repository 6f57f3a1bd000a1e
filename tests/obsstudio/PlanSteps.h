#pragma once

#include <QJsonObject>
#include <QSize>
#include <QString>

// The steps of a run's plan, as the test plug-in reads them.
namespace PlanSteps {

QJsonObject act(const QString& what, const QJsonObject& more = {});
QJsonObject waitEvent(const QString& event, int count = 1);
QJsonObject waitText(const QString& file, const QString& text, int count = 1);
// `text` seen in `file` exactly `count` times by now.
QJsonObject checkText(const QString& file, const QString& text, int count);
QJsonObject waitPackets(const QString& file, int type, int count = 1);
QJsonObject pause(int ms);
// The plug-ins' widgets, found by object name below OBS's main window.
// A dialog's line edits set, then its Apply ("apply") or OK ("ok") pressed; its labels' texts
// then go to the result under `label`.
QJsonObject fillForm(const QString& object, const QJsonObject& fields, const QString& press, const QString& label);
QJsonObject readTexts(const QString& object, const QString& label);
// Until the label `child` of `object` contains `text`.
QJsonObject waitLabel(const QString& object, const QString& child, const QString& text, int timeoutMs = 60000);
// Until that label's text matches the regular expression `pattern`.
QJsonObject waitLabelMatching(const QString& object, const QString& child, const QString& pattern, int timeoutMs = 60000);
// Until the widget is shown (or hidden).
QJsonObject waitShown(const QString& object, bool on = true);
QJsonObject checkItem(const QString& list, const QString& item, bool checked);
// A picture of the widget (shown first if hidden, and given `size` when there is one) to `file`.
QJsonObject grab(const QString& object, const QString& file, const QSize& size = {});
// An item of the program scene (at any depth) shown or hidden.
QJsonObject setVisible(const QString& source, bool on);

} // namespace PlanSteps
