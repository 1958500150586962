// A recording fake transport for the driver's unit tests: every request is
// logged (CDB, direction, unit, lengths, data sent), and a test-supplied
// responder decides the result and fills data-in buffers.
#pragma once

#include <algorithm>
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

// Renders a CDB as upper-case hex bytes separated by blanks.
inline std::string cdbHex(const std::vector<unsigned char>& cdb) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : cdb) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A minimal drive behind the fake transport for the writing tests: keeps the
// mode pages as lists (MODE SENSE returns them, MODE SELECT stores them), a
// TOC header, and answers everything else with success.
struct PageDrive {
    std::vector<unsigned char> pages[64];
    unsigned char firstTrack = 0, lastTrack = 0;
    ulong32 selectedBlockLength = 0;

    PageDrive() {
        const unsigned char lengths[][2] = {{0x20, 20}, {0x22, 44}, {0x23, 48}, {0x31, 16}};
        for (auto& l : lengths) {
            pages[l[0]].assign(l[1], 0);
            pages[l[0]][3] = 8;
            pages[l[0]][12] = l[0];
            pages[l[0]][13] = (unsigned char)(l[1] - 14);
        }
    }
    std::vector<unsigned char>& page(int code) { return pages[code & 0x3F]; }
    unsigned char& pageByte(int code, int n) { return page(code)[12 + n]; }

    int operator()(DrvRequest& r) {
        unsigned char* d = static_cast<unsigned char*>(r.data);
        switch (r.cdb[0]) {
        case 0x1A: {
            if (r.cdb[2] == 1) return 0;
            auto& p = page(r.cdb[2]);
            std::memcpy(d, p.data(), std::min<size_t>(p.size(), r.byteLength));
            return 0;
        }
        case 0x15:
            if (r.byteLength == 12) {
                selectedBlockLength = (d[9] << 16) | (d[10] << 8) | d[11];
            } else {
                page(d[12]).assign(d, d + r.byteLength);
            }
            return 0;
        case 0x43:
            if (r.byteLength >= 4) {
                d[0] = 0;
                d[1] = 10;
                d[2] = firstTrack;
                d[3] = lastTrack;
            }
            return 0;
        default: return 0;
        }
    }
};
