// SG_IO transport (see sg_transport.h).
#include "tools/tarrow/sg_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "cdrdriver/protocol.h"

namespace tarrow_cli {

namespace {

// File descriptor shared by sgAttach, sgExecute and sgDetach; -1 means no device is open, and
// sgExecute then fails the command as an adapter error without calling ioctl.
int g_fd = -1;
// Reset at the start of each sgExecute, so after a command it holds only that command's outcome,
// which sgLastStatus hands out by reference.
SgStatus g_status;
// One sense buffer for every command: the kernel writes into it, g_status keeps a copy, and
// sgTransport passes its first 18 bytes on.
unsigned char g_sense[32];

// Maps the SG_IO outcome to a driver result in this order: a nonzero host status is an adapter
// error, target status 2 is a check condition with sense data, any other nonzero target status is
// a rejection, and otherwise 0.
int sgExecute(const unsigned char* cdb, int cdbLength, int direction, void* data, unsigned length) {
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmdp = const_cast<unsigned char*>(cdb);
    io.cmd_len = (unsigned char)cdbLength;
    io.dxferp = data;
    io.dxfer_len = length;
    switch (direction) {
    case DRV_DIR_IN:
    case DRV_DIR_IN_BLOCKS: io.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case DRV_DIR_OUT:
    case DRV_DIR_OUT_BLOCKS: io.dxfer_direction = SG_DXFER_TO_DEV; break;
    // DRV_DIR_NONE and any other value move no data, so the buffer and length are cleared even if
    // the caller passed some.
    default:
        io.dxfer_direction = SG_DXFER_NONE;
        io.dxferp = nullptr;
        io.dxfer_len = 0;
    }
    io.sbp = g_sense;
    io.mx_sb_len = sizeof g_sense;
    // In milliseconds, so a command may run up to 120 seconds.
    io.timeout = 120000;
    // Cleared first so no earlier command's sense bytes can appear in this command's status.
    std::memset(g_sense, 0, sizeof g_sense);
    g_status = SgStatus{};
    // A closed descriptor and a failing ioctl both report adapter status 17, so callers see the
    // two cases alike.
    if (g_fd < 0 || ioctl(g_fd, SG_IO, &io) < 0) {
        g_status.result = DRV_ERR_ADAPTER;
        g_status.adapterStatus = 17;  // selection time-out
        return g_status.result;
    }
    g_status.targetStatus = io.status;
    g_status.adapterStatus = io.host_status;
    if (io.host_status != 0) {
        g_status.result = DRV_ERR_ADAPTER;
    } else if (io.status == 2) {
        g_status.result = DRV_ERR_CHECK;
        // Sense data counts as valid only when the kernel wrote at least 14 bytes; shorter sense
        // is still copied.
        g_status.senseValid = io.sb_len_wr >= 14;
        std::memcpy(g_status.sense, g_sense, sizeof g_sense);
    } else if (io.status != 0) {
        g_status.result = DRV_ERR_REJECTED;
    }
    return g_status.result;
}

extern "C" int sgTransport(DrvRequest* r) {
    const bool withData = r->direction != DRV_DIR_NONE;
    int result =
        sgExecute(r->cdb, r->cdbLength, r->direction, withData ? r->data : nullptr, withData ? r->byteLength : 0);
    // Copies a fixed 18 bytes, so a non-null r->sense must have room for 18.
    if (result == DRV_ERR_CHECK && r->sense != nullptr) std::memcpy(r->sense, g_sense, 18);
    return result;
}

}  // namespace

bool sgAttach(DrvContext* ctx, const std::string& device, std::string* error) {
    g_fd = open(device.c_str(), O_RDWR | O_NONBLOCK);
    if (g_fd < 0) {
        *error = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    namespace inq = tarrow::protocol::inquiry;
    unsigned char inquiry[inq::kSize] = {};
    // The allocation length in byte 4 is the buffer size, which must fit in that one byte.
    const unsigned char cdb[6] = {tarrow::protocol::op::kInquiry, 0, 0, 0, sizeof inquiry, 0};
    if (sgExecute(cdb, 6, DRV_DIR_IN, inquiry, sizeof inquiry) != 0) {
        *error = device + " does not answer INQUIRY";
        return false;
    }
    // Identity layout shared with the virtual drive: device type, then the
    // vendor, product and revision strings of the INQUIRY data.
    std::memset(ctx->request.identity, 0, sizeof ctx->request.identity);
    // Only the bits of the device-type mask are kept from the first INQUIRY byte.
    ctx->request.identity[DRV_IDENTITY_DEVICE_TYPE] = inquiry[inq::kDeviceType] & inq::kDeviceTypeMask;
    // Copies everything from the vendor field to the end of the INQUIRY data in one block, so
    // product and revision follow the vendor.
    std::memcpy(ctx->request.identity + inq::kIdentityStrings, inquiry + inq::kVendor, inq::kSize - inq::kVendor);
    ctx->request.transport = &sgTransport;
    return true;
}

void sgDetach(DrvContext*) {
    // Resetting to -1 makes any later command through sgTransport fail as an adapter error instead
    // of using a closed descriptor.
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
}

const SgStatus& sgLastStatus() { return g_status; }

}  // namespace tarrow_cli
