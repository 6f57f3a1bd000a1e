#include "gamedata/GameDataHandler.h"
