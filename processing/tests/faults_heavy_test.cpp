// Fault table and aliased paths for the Lumo operations that read their
// inputs more than once or transform them in frames: level matching across
// files, the graphic equaliser, hiss and hum removal. The machinery and what
// every run must satisfy are in faults_util.h.
#include "processing/tests/faults_util.h"

namespace {

// Range effects work on the last 50,000 frames of the big input: the range
// still starts in the first cache block and ends in the second.
constexpr ulong32 kRangeStart = 250000;

ulong32 twoFiles(ulong32 (*op)(ushort16, char**, char**, ushort16), Paths& p, ushort16 strength) {
    CStr a(p["in"]), b(p["b"]), o1(p["out"]), o2(p["out2"]);
    char* ins[2] = {a, b};
    char* outs[2] = {o1, o2};
    return op(2, ins, outs, strength);
}

std::vector<Job> jobs() {
    std::vector<Job> j = {
        {"LevelAdjust", {"in", "b"}, {"out", "out2"}, [](Paths& p) { return twoFiles(lumoLevelAdjust, p, 100); }},
        {"LevelManualAdjust",
         {"in", "b"},
         {"out", "out2"},
         [](Paths& p) {
             CStr a(p["in"]), b(p["b"]), o1(p["out"]), o2(p["out2"]);
             char* ins[2] = {a, b};
             char* outs[2] = {o1, o2};
             return lumoLevelManualAdjust(2, ins, outs, 50, -10);
         }},
        {"AdjustPower", {"in", "b"}, {"out", "out2"}, [](Paths& p) { return twoFiles(lumoAdjustPower, p, 100); }},
        {"GraphicEQ",
         {"in"},
         {"out"},
         [](Paths& p) {
             int gains[11] = {30, -20, 0, 60, 0, -60, 0, 10, 0, 0, -30};
             return lumoGraphicEQ(CStr(p["in"]), CStr(p["out"]), gains);
         }},
        {"RemoveHissNoise",
         {"in"},
         {"out"},
         [](Paths& p) { return lumoRemoveHissNoise(CStr(p["in"]), CStr(p["out"]), kRangeStart, kEnd, 100, 0); }},
        {"RemoveHumNoise",
         {"in"},
         {"out"},
         [](Paths& p) { return lumoRemoveHumNoise(CStr(p["in"]), CStr(p["out"]), kRangeStart, kEnd, 50, 0); }},
    };
    return j;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, LumoFaults, ::testing::Range(0, static_cast<int>(jobs().size())), jobName);

}  // namespace
