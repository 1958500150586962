// The host transport that connects a driver context to a virtual drive.
#include <cstring>
#include <map>
#include <mutex>

#include "emulator/virtual_drive.h"

namespace emulator {

namespace {

// Holds, per bound request, the drive that runs its commands and, when the request came without a
// sense buffer, the 32-byte buffer attach allocated for it.
struct Binding {
    VirtualDrive* drive = nullptr;
    std::unique_ptr<std::uint8_t[]> ownSense;
};

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Keyed by the address of the request inside its context, so a context must stay at the same
// address between attach and detach.
std::map<const DrvRequest*, Binding>& registry() {
    static std::map<const DrvRequest*, Binding> r;
    return r;
}

}  // namespace

void attach(DrvContext* ctx, VirtualDrive* drive) {
    if (!ctx || !drive) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    // operator[] reuses the binding of a request that is already attached, so attaching again only
    // switches the drive.
    Binding& b = registry()[&ctx->request];
    b.drive = drive;
    auto id = drive->identity();
    std::memcpy(ctx->request.identity, id.data(), id.size());
    ctx->request.transport = &emulatorTransport;
    if (ctx->request.sense == nullptr) {
        b.ownSense = std::make_unique<std::uint8_t[]>(32);
        ctx->request.sense = b.ownSense.get();
    }
}

void detach(DrvContext* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(&ctx->request);
    if (it == registry().end()) return;
    // The request's sense pointer is reset before erase frees the owned buffer it may point to.
    if (it->second.ownSense && ctx->request.sense == it->second.ownSense.get()) ctx->request.sense = nullptr;
    registry().erase(it);
}

extern "C" int emulatorTransport(DrvRequest* request) {
    if (!request) return kAdapterError;
    VirtualDrive* drive = nullptr;
    {
        // The lock covers only the lookup; execute runs without it.
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(request);
        if (it != registry().end()) drive = it->second.drive;
    }
    if (!drive) return kAdapterError;
    try {
        ScsiCommand c;
        c.cdb = request->cdb;
        // The command passed on is at most 12 bytes.
        c.cdbLength = request->cdbLength > 12 ? 12 : request->cdbLength;
        c.direction = request->direction;
        if (c.direction != DRV_DIR_NONE) {
            c.data = static_cast<std::uint8_t*>(request->data);
            c.length = request->byteLength;
        }
        c.sense = request->sense;
        return drive->execute(c);
    } catch (...) {
        return kAdapterError;
    }
}

}  // namespace emulator
