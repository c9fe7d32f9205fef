#pragma once

// The validating maker of pad playback settings; every writer of playback
// settings goes through it. Declared with the type it makes.
#include "kit/PadPlaybackSettings.h"
