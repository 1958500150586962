// lumo: a command-line host for the processing library, used like SoX:
//   lumo <operation> <inputs...> <output> [options]
// Each operation family adds its subcommands from its own ops_*.cpp file.
#include <cstdio>

#include "platform/output_file.h"
#include "tools/common/cli_common.h"
#include "tools/lumo/cli.h"

int main(int argc, char** argv) {
    CLI::App app{"lumo: offline edits and effects on PCM WAV files"};
    app.require_subcommand(1);
    toolcli::setUp(app, "lumo", [] {
        const ulong32 v = lumoDLLVersion();
        char buf[64];
        std::snprintf(buf, sizeof buf, "lumo library version %lu.%lu", static_cast<unsigned long>(v >> 16),
                      static_cast<unsigned long>(v & 0xFFFF));
        return std::string(buf);
    }());
    lumocli::addFamilies(app, argc, argv);
    lumocli::acceptStdio(app, argc, argv);
    // SIGTERM and SIGHUP remove the temporaries of unfinished outputs; Ctrl-C
    // is the operations' own (see runOperation).
    platform::installOutputCleanup(false);
    try {
        const int status = toolcli::parse(app, argc, argv);
        if (status >= 0) return status;
    } catch (const lumocli::UsageError& e) {
        std::fprintf(stderr, "lumo: %s\n", lumocli::stdio().shown(e.what()).c_str());
        return lumocli::kExitUsage;
    } catch (const lumocli::Refused& e) {
        std::fprintf(stderr, "lumo: %s\n", lumocli::stdio().shown(e.what()).c_str());
        return lumocli::kExitFailed;
    }
    // The subcommand's callback ran the operation and kept its exit status;
    // an output for standard output ("-") is streamed once it is complete.
    std::string why;
    if (lumocli::exitStatus() == lumocli::kExitOk && !lumocli::stdio().deliver(&why)) {
        std::fprintf(stderr, "lumo: %s\n", why.c_str());
        return lumocli::kExitFailed;
    }
    return lumocli::exitStatus();
}
