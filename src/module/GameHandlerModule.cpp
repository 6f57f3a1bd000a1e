#include "module/GameHandlerModule.h"
