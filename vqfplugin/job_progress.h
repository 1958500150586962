// Progress of a long job (an import or an export), reported through two
// callbacks that the job's owner hands in: the job knows nothing of who
// listens. `onStart` gets the number of steps; `onStep` gets the step reached and
// answers true when the listener asks the job to stop.
#pragma once

#include <functional>

#include "platform/abi.h"

namespace harmel {

struct JobProgress {
    std::function<void(ulong32 total)> onStart;
    std::function<bool(ulong32 step)> onStep;

    void start(ulong32 total) const {
        if (onStart) onStart(total);
    }
    bool step(ulong32 reached) const { return onStep ? onStep(reached) : false; }
};

}  // namespace harmel
