// What the sound system reads of the platform's device record.
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"

int S_OutputRate() { return soundDevice.speed; }
int S_OutputChannels() { return soundDevice.channels; }
