// The internal C names that lumo.def exports under the Visual C++ decorated
// names of lumo.h's prototypes (the mingw compiler decorates C++ names its
// own way). Each forwards to the public function; the parameter and result
// types are taken from the prototype itself, so they cannot drift from it.
#include "processing/lumo.h"
#include "windows/forward.h"

HOUSE_FORWARD0(lumoDLLVersion)
HOUSE_FORWARD1(lumoDllRegisterProgressCallBack)
HOUSE_FORWARD4(lumoDelete)
HOUSE_FORWARD4(lumoExtract)
HOUSE_FORWARD4(lumoInsertSilence)
HOUSE_FORWARD5(lumoMute)
HOUSE_FORWARD5(lumoFadeOut)
HOUSE_FORWARD5(lumoFadeIn)
HOUSE_FORWARD8(lumoCrossFade)
HOUSE_FORWARD8(lumoMix)
HOUSE_FORWARD3(lumoAdjustGain)
HOUSE_FORWARD4(lumoLevelAdjust)
HOUSE_FORWARD5(lumoLevelManualAdjust)
HOUSE_FORWARD4(lumoAdjustPower)
HOUSE_FORWARD4(lumoSilenceScan)
HOUSE_FORWARD5(lumoSilenceDivision)
HOUSE_FORWARD5(lumoSilenceSkip)
HOUSE_FORWARD5(lumoTypeConversion)
HOUSE_FORWARD3(lumoPitchShift)
HOUSE_FORWARD3(lumoGraphicEQ)
HOUSE_FORWARD6(lumoRemoveHissNoise)
HOUSE_FORWARD6(lumoRemoveHumNoise)
