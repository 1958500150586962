// The driver's compiled-in message table and its module.
#pragma once

#include "cdrdriver/tarrow.h"
#include "platform/string_module.h"

namespace tarrow {

extern const platform::StringEntry kDriverStrings[];
extern const unsigned kDriverStringCount;

// The driver's own module (Japanese texts under their ids, English under
// id + 10000, the drive table).
const platform::StringModule& driverModule();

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
