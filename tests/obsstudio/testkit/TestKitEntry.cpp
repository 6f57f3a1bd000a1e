// The test plug-in (never shipped): stand-ins for the Windows game and window captures that draw
// the game window of the recorded game, a follower that steps the game under Wine and keeps the
// frames OBS renders of it, and a runner that drives OBS Studio through a scripted plan and writes
// the run's result file.
#include "FrameClockSource.h"
#include "GameWindowFollower.h"
#include "PictureFollower.h"
#include "PlanRunner.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()

namespace {
PlanRunner* runner = nullptr;
PictureFollower* follower = nullptr;
GameWindowFollower* gameFollower = nullptr;

void onFrontendEvent(enum obs_frontend_event event, void*)
{
    if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING && follower)
        follower->start();
    if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING && gameFollower)
        gameFollower->start();
    if (event == OBS_FRONTEND_EVENT_EXIT && gameFollower)
        gameFollower->stop();
}
} // namespace

bool obs_module_load(void)
{
    PictureFollower::registerTypes();
    FrameClockSource::registerType();
    runner = new PlanRunner;
    follower = new PictureFollower;
    gameFollower = new GameWindowFollower;
    obs_frontend_add_event_callback(&PlanRunner::onFrontendEvent, runner);
    obs_frontend_add_event_callback(onFrontendEvent, nullptr);
    return true;
}

void obs_module_unload(void)
{
    obs_frontend_remove_event_callback(onFrontendEvent, nullptr);
    obs_frontend_remove_event_callback(&PlanRunner::onFrontendEvent, runner);
    delete gameFollower;
    gameFollower = nullptr;
    delete follower;
    follower = nullptr;
    delete runner;
    runner = nullptr;
}
