#include "scene/ObsSourceListener.h"
