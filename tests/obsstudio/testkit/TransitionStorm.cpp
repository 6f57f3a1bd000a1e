#include "TransitionStorm.h"

#include <obs-frontend-api.h>
#include <obs.hpp>

#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr const char* StormPrefix = "Storm scene ";

// The cut transition, so that every transition ends at once and the next one is not refused.
void useCutTransition()
{
    obs_frontend_source_list transitions {};
    obs_frontend_get_transitions(&transitions);
    for (size_t i = 0; i < transitions.sources.num; ++i) {
        obs_source_t* transition = transitions.sources.array[i];
        if (std::strcmp(obs_source_get_id(transition), "cut_transition") == 0)
            obs_frontend_set_current_transition(transition);
    }
    obs_frontend_source_list_free(&transitions);
}

} // namespace

namespace TransitionStorm {

QJsonObject run(int count, const QString& last, bool probing)
{
    useCutTransition();
    std::atomic<bool> stop {false};
    std::atomic<long> calls {0};
    std::atomic<long> empty {0};
    std::atomic<long> strange {0};
    std::thread probe([&] {
        while (probing && !stop.load()) {
            OBSSourceAutoRelease scene = obs_frontend_get_current_scene(); // a new reference
            ++calls;
            if (!scene) {
                ++empty;
                continue;
            }
            const char* name = obs_source_get_name(scene);
            if (!obs_scene_from_source(scene) || !name)
                ++strange;
        }
    });

    int made = 0;
    for (int i = 0; i < count; ++i) {
        // A scene of its own each time, held only until the transition has taken it: the
        // program's weak reference then outlives it, and the next transition drops that reference.
        const QByteArray name = QByteArray(StormPrefix) + QByteArray::number(i);
        OBSSceneAutoRelease scene = obs_scene_create_private(name.constData());
        // In studio mode this is the main window's TransitionToScene: program := this scene.
        obs_frontend_set_current_scene(obs_scene_get_source(scene));
        QCoreApplication::processEvents();
        ++made;
    }
    OBSSourceAutoRelease final = obs_get_source_by_name(last.toUtf8().constData()); // a new reference
    if (final) {
        obs_frontend_set_current_scene(final);
        QCoreApplication::processEvents();
    }
    stop = true;
    probe.join();

    OBSSourceAutoRelease program = obs_frontend_get_current_scene(); // a new reference
    QJsonObject report;
    report[QStringLiteral("transitions")] = made;
    if (probing) {
        report[QStringLiteral("probeCalls")] = double(calls.load());
        report[QStringLiteral("probeNull")] = double(empty.load());
        report[QStringLiteral("probeStrange")] = double(strange.load());
    }
    report[QStringLiteral("programAtEnd")] = program ? QString::fromUtf8(obs_source_get_name(program)) : QString();
    return report;
}

} // namespace TransitionStorm
