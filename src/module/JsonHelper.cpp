#include "module/JsonHelper.h"
