#include "kestrix_manager/manage/BusyReporter.h"

#include "Util/Stopwatch.h"

namespace manage {

Pause DefaultPause() { return [](int seconds, int milliseconds) { SleepFor(seconds, milliseconds); }; }

} // namespace manage
