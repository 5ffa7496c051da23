// Not built: the layering check must refuse the logging include.
#include "audio/Mixer.h"
#include "logging/Logger.h"
