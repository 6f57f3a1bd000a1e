#include "hearthstone/HearthstoneHandler.h"
