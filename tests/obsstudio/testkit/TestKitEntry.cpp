// The test plug-in (never shipped): a stand-in for the Windows game capture, and a runner that
// drives OBS Studio through a scripted plan and writes the run's result file.
#include "PlanRunner.h"
#include "StandInCapture.h"

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()

namespace {
PlanRunner* runner = nullptr;
}

bool obs_module_load(void)
{
    StandInCapture::registerTypes();
    runner = new PlanRunner;
    obs_frontend_add_event_callback(&PlanRunner::onFrontendEvent, runner);
    return true;
}

void obs_module_unload(void)
{
    obs_frontend_remove_event_callback(&PlanRunner::onFrontendEvent, runner);
    delete runner;
    runner = nullptr;
}
