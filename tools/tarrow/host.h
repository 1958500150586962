// The host side of the tarrow command: the context record, the drive behind
// it (virtual drive with a BIN/CUE image, or a SCSI generic device), and the
// driver's messages for a failed call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cdrdriver/tarrow.h"
#include "emulator/virtual_drive.h"
#include "platform/string_module.h"

namespace tarrow_cli {

struct DriveOptions {
    std::string image;            // BIN/CUE image for the virtual drive
    std::string sg;               // /dev/sgN
    char model = '8';             // model digit of the virtual drive
    bool blankIfMissing = false;  // a missing image means a blank disc (writing)
    bool noDisc = false;          // the virtual drive's tray is empty
    std::string lang = "en";
};

class Host {
public:
    // Opens the drive; false with a message on error.
    bool open(const DriveOptions& options, std::string* error);
    ~Host();

    DrvContext* ctx() { return &ctx_; }
    emulator::VirtualDrive* virtualDrive() { return drive_.get(); }
    bool isVirtual() const { return static_cast<bool>(drive_); }
    bool save(std::string* error);  // writes the virtual disc back to the image

    // "what: <driver message>\n<advice>" for a failed call, in the chosen
    // language, converted to UTF-8.
    std::string failure(const std::string& what, int result);

    std::vector<unsigned char> work;  // the work buffer handed to the driver

private:
    DrvContext ctx_{};
    unsigned char sense_[32] = {};
    std::unique_ptr<emulator::VirtualDrive> drive_;
    std::unique_ptr<platform::StringModule> english_;
    DriveOptions options_;
    bool sgOpen_ = false;
};

std::string cp932ToUtf8(const std::string& text);

}  // namespace tarrow_cli
