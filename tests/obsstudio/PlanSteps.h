#pragma once

#include <QJsonObject>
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

} // namespace PlanSteps
