// The driver's compiled-in message table and its module.
#pragma once

#include "cdrdriver/tarrow.h"
#include "platform/string_module.h"

namespace tarrow {

#ifndef _WIN32
extern const platform::StringEntry kDriverStrings[];
extern const unsigned kDriverStringCount;

// The driver's own module (Japanese texts under their ids, English under
// id + 10000, the drive table). On Windows the same table is the string-table
// resource of the DLL (tarrow_strings.rc), and the module is the DLL itself.
const platform::StringModule& driverModule();
#endif

constexpr unsigned kEnglishOffset = 10000;

}  // namespace tarrow

namespace tarrow {

// Which texts describe a failed command: heading, main text and advice ids,
// and whether they come from the transport module (else the main and advice
// modules).
struct MessageChoice {
    bool transport;
    unsigned heading;
    unsigned main;
    unsigned advice;
};
MessageChoice selectMessage(const DrvErrorInfo& error);
void messageTexts(const DrvContext& ctx, const DrvErrorInfo& error, char* text, char* advice);

}  // namespace tarrow
