#include "status/pluginStatusRequest.h"
