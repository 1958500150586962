// The internal C names that orbi.def exports under the Visual C++ decorated
// names of orbi.h's prototypes (the mingw compiler decorates C++ names its
// own way). Each forwards to the public function; the parameter and result
// types are taken from the prototype itself, so they cannot drift from it.
#include "recplay/orbi.h"
#include "windows/forward.h"

HOUSE_FORWARD0(orbiDLLVersion)
HOUSE_FORWARD4(orbiOpenPlayAudioDevice)
HOUSE_FORWARD2(orbiDllRegisterPlayCallBack)
HOUSE_FORWARD1(orbiPlayStart)
HOUSE_FORWARD0(orbiPlayPause)
HOUSE_FORWARD0(orbiPlayContinue)
HOUSE_FORWARD0(orbiPlayStop)
HOUSE_FORWARD0(orbiClosePlayAudioDevice)
HOUSE_FORWARD2(orbiGetPlayLevel)
HOUSE_FORWARD3(orbiGetPlayStatus)
HOUSE_FORWARD5(orbiOpenRecDevice)
HOUSE_FORWARD1(orbiDllRegisterRecCallBack)
HOUSE_FORWARD7(orbiRecStart)
HOUSE_FORWARD0(orbiRecPause)
HOUSE_FORWARD0(orbiRecContinue)
HOUSE_FORWARD0(orbiRecStop)
HOUSE_FORWARD0(orbiCloseRecDevice)
HOUSE_FORWARD2(orbiGetRecLevel)
HOUSE_FORWARD4(orbiGetRecStatus)
HOUSE_FORWARD1(orbiEnableEQ)
HOUSE_FORWARD1(orbiSetBandGains)
HOUSE_FORWARD1(orbiGetBandLevel)
