// The test plug-in (never shipped): stand-ins for the Windows game and window captures that draw
// the game window of the recorded game, and a runner that drives OBS Studio through a scripted
// plan and writes the run's result file.
#include "PictureFollower.h"
#include "PlanRunner.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()

namespace {
PlanRunner* runner = nullptr;
PictureFollower* follower = nullptr;

void onFrontendEvent(enum obs_frontend_event event, void*)
{
    if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING && follower)
        follower->start();
}
} // namespace

bool obs_module_load(void)
{
    PictureFollower::registerTypes();
    runner = new PlanRunner;
    follower = new PictureFollower;
    obs_frontend_add_event_callback(&PlanRunner::onFrontendEvent, runner);
    obs_frontend_add_event_callback(onFrontendEvent, nullptr);
    return true;
}

void obs_module_unload(void)
{
    obs_frontend_remove_event_callback(onFrontendEvent, nullptr);
    obs_frontend_remove_event_callback(&PlanRunner::onFrontendEvent, runner);
    delete follower;
    follower = nullptr;
    delete runner;
    runner = nullptr;
}
