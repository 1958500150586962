// A recording fake transport for the driver's unit tests: every request is
// logged (CDB, direction, unit, lengths, data sent), and a test-supplied
// responder decides the result and fills data-in buffers.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdrdriver/tarrow.h"

struct RecordedCommand {
    std::vector<unsigned char> cdb;
    int direction = 0;
    int unit = 0;
    ulong32 byteLength = 0;
    ulong32 blockCount = 0;
    std::vector<unsigned char> dataOut;
    unsigned char opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

class FakeTransport {
public:
    DrvContext ctx{};
    std::vector<RecordedCommand> log;
    // Returns the transport result; may fill request.data for data-in commands.
    std::function<int(DrvRequest&)> respond;
    unsigned char sense[32] = {};

    explicit FakeTransport(char model = '8', unsigned char deviceType = 5) {
        current() = this;
        ctx.request.transport = &FakeTransport::proc;
        ctx.request.sense = sense;
        ctx.request.blockLength = 2048;
        ctx.request.identity[DRV_IDENTITY_DEVICE_TYPE] = deviceType;
        ctx.request.identity[DRV_IDENTITY_MODEL_DIGIT] = (unsigned char)model;
    }
    ~FakeTransport() {
        if (current() == this) current() = nullptr;
    }
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;

    std::vector<unsigned char> opcodes() const {
        std::vector<unsigned char> v;
        for (auto& c : log) v.push_back(c.opcode());
        return v;
    }

    // Sets CHECK CONDITION sense bytes (key at 2, ASC at 12, ASCQ at 13).
    void setSense(int key, int asc, int ascq) {
        std::memset(sense, 0, sizeof sense);
        sense[0] = 0x70;
        sense[2] = (unsigned char)key;
        sense[12] = (unsigned char)asc;
        sense[13] = (unsigned char)ascq;
    }

private:
    static FakeTransport*& current() {
        static thread_local FakeTransport* p = nullptr;
        return p;
    }
    static int proc(DrvRequest* r) {
        FakeTransport* f = current();
        RecordedCommand c;
        c.cdb.assign(r->cdb, r->cdb + r->cdbLength);
        c.direction = r->direction;
        c.unit = r->unit;
        c.byteLength = r->byteLength;
        c.blockCount = r->blockCount;
        if ((r->direction == DRV_DIR_OUT || r->direction == DRV_DIR_OUT_BLOCKS) && r->data)
            c.dataOut.assign((unsigned char*)r->data, (unsigned char*)r->data + r->byteLength);
        f->log.push_back(std::move(c));
        return f->respond ? f->respond(*r) : 0;
    }
};
