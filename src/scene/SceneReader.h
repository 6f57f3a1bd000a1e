#pragma once

#include "scene/SceneHandOff.h"

#include <QObject>

#include <memory>
#include <utility>

// The hand-off's end on the thread that may read the front end: created there, it answers the
// queued requests of SceneHandOff::fetch. Lives in that thread; shares only the hand-off.
class SceneReader : public QObject {
    Q_OBJECT

public:
    explicit SceneReader(std::shared_ptr<SceneHandOff> handOff) : handOff(std::move(handOff)) {}

public slots:
    void read() { handOff->answerCurrent(); }

private:
    std::shared_ptr<SceneHandOff> handOff;
};
