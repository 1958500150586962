// A DrvTransportProc over the Linux SCSI generic driver (SG_IO), for a real
// drive of the family at /dev/sgN.
#pragma once

#include <string>

#include "cdrdriver/tarrow.h"

namespace tarrow_cli {

struct SgStatus {
    int result = 0;  // 0, 1101, 1102, 1103
    int targetStatus = 0;
    int adapterStatus = 0;
    bool senseValid = false;
    unsigned char sense[32] = {};
};

// Opens the device, reads its identity (INQUIRY) into the context and makes
// the context's transport the SG_IO transport. False with a message on error.
bool sgAttach(DrvContext* ctx, const std::string& device, std::string* error);
void sgDetach(DrvContext* ctx);
// Status of the last command sent through the SG transport.
const SgStatus& sgLastStatus();

}  // namespace tarrow_cli
