/*
 * Makes a window capture source through libobs and looks up the size of a source by name.
 * makeWindowCapture() creates the source first, because the list of windows comes from the
 * source's own properties; it then picks an entry, writes its value into the settings and adds the
 * source to the program scene. The record is filled along the way, so the windows offered are in
 * it even when none matched.
 */
#include "CaptureSteps.h"

#include <obs-frontend-api.h>
#include <obs.hpp>

#include <QJsonArray>

namespace CaptureSteps {

bool makeWindowCapture(const QJsonObject& step, QJsonObject* record, QString* error)
{
    const QString name = step.value(QStringLiteral("name")).toString();
    const QString match = step.value(QStringLiteral("match")).toString();
    OBSDataAutoRelease settings = obs_data_create();
    OBSSourceAutoRelease source = obs_source_create("xcomposite_input", name.toUtf8().constData(), settings, nullptr);
    if (!source) {
        *error = QStringLiteral("OBS has no Linux window capture (xcomposite_input)");
        return false;
    }
    // The list as OBS's properties dialog fills it when a person opens it.
    obs_properties_t* properties = obs_source_properties(source); // owned, destroyed below
    // Without properties or without this list the count is 0, which ends in the "no window" error
    // below.
    obs_property_t* list = properties ? obs_properties_get(properties, "capture_window") : nullptr;
    QJsonArray offered;
    QString chosenName;
    QString chosenValue;
    const size_t count = list ? obs_property_list_item_count(list) : 0;
    for (size_t i = 0; i < count; ++i) {
        const QString itemName = QString::fromUtf8(obs_property_list_item_name(list, i));
        const QString value = QString::fromUtf8(obs_property_list_item_string(list, i));
        offered.append(QJsonObject {{QStringLiteral("name"), itemName}, {QStringLiteral("value"), value}});
        // The first match wins: chosenValue is null only until an item is taken, as an empty
        // string from the list is not null. An empty "match" is contained in every name.
        if (chosenValue.isNull() && itemName.contains(match))
            chosenName = itemName, chosenValue = value;
    }
    // The list belongs to the properties and goes with them; the names and values needed later are
    // already copied into QStrings.
    obs_properties_destroy(properties);
    (*record)[QStringLiteral("offered")] = offered;
    if (chosenValue.isNull()) {
        *error = QStringLiteral("no window \"%1\" among the %2 that Window Capture offers").arg(match).arg(count);
        return false;
    }
    (*record)[QStringLiteral("chosen")] = chosenName;
    (*record)[QStringLiteral("setting")] = chosenValue;
    obs_data_set_string(settings, "capture_window", chosenValue.toUtf8().constData());
    obs_source_update(source, settings);

    OBSSourceAutoRelease program = obs_frontend_get_current_scene(); // a new reference
    obs_scene_t* scene = program ? obs_scene_from_source(program) : nullptr;
    if (!scene) {
        *error = QStringLiteral("no program scene");
        return false;
    }
    // The scene item takes its own reference, so the source lives on when the one held here is
    // released at return.
    obs_scene_add(scene, source);
    return true;
}

QJsonObject sizeOf(const QString& name)
{
    OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData()); // a new reference
    if (!source)
        return QJsonObject();
    return QJsonObject {{QStringLiteral("width"), int(obs_source_get_width(source))},
                        {QStringLiteral("height"), int(obs_source_get_height(source))}};
}

} // namespace CaptureSteps
