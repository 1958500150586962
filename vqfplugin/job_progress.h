// Progress of a long job (an import or an export), reported through two
// callbacks that the job's owner hands in: the job knows nothing of who
// listens. `start` gets the number of steps; `step` gets the step reached and
// answers true when the listener asks the job to stop.
#pragma once

#include <functional>

#include "platform/abi.h"

namespace harmel {

struct JobProgress {
    std::function<void(ulong32 total)> start;
    std::function<bool(ulong32 step)> step;

    void Start(ulong32 total) const {
        if (start) start(total);
    }
    bool Step(ulong32 reached) const { return step ? step(reached) : false; }
};

}  // namespace harmel
