#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

class CWnd;

namespace orbi_cli {

struct PlayOptions {
    std::string file;
    std::string device;
    int buffers = 8;
    int frames = 2048;
};

int runPlay(const PlayOptions& o);
int runDevices();

// The command's main window, made on first use.
CWnd& hostWindow();
// Dispatches the library's messages for up to `ms` milliseconds.
void pump(int ms);

}  // namespace orbi_cli
