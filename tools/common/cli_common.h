// What the four commands (lumo, orbi, harmel, tarrow) share on the command
// line, so that they behave as one family:
//   exit status 0 success, 1 failure, 2 usage error, 130 after Ctrl-C;
//   options of the command itself accepted anywhere, also after a
//   subcommand and its files ("harmel export a.wav b.vqf -q");
//   --version and -q/--quiet; progress drawn only on a terminal.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/common/times.h"

#ifndef TOOLS_VERSION
#define TOOLS_VERSION "unknown"
#endif

namespace toolcli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // the command ran and failed
constexpr int kExitUsage = 2;        // bad command line or argument
constexpr int kExitCancelled = 130;  // interrupted with Ctrl-C (128 + SIGINT)

// Call on the command's App before adding its subcommands (they inherit the
// fall-through): an option a subcommand does not know is looked up on the
// command. --version prints `versionLine` ("<name> <version>" when empty).
inline void setUp(CLI::App& app, const std::string& name, const std::string& versionLine = "") {
    app.fallthrough();
    app.set_version_flag("--version", versionLine.empty() ? name + " " + TOOLS_VERSION : versionLine);
}

// -q/--quiet on the command: no progress and no informational lines; errors
// and the results asked for are still printed.
inline CLI::Option* addQuiet(CLI::App& app, bool& quiet) {
    return app.add_flag("-q,--quiet", quiet, "no progress and no informational lines (errors are still printed)");
}

// Every floating-point option of the command and its subcommands refuses
// what is not a finite number ("nan", "inf", an empty value) as a usage
// error; CLI11 alone would take "nan" and "inf".
inline void refuseNonFinite(CLI::App& app) {
    const CLI::Validator finite(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v))
                return "not a finite number: \"" + text + "\"";
            return std::string();
        },
        "", "FINITE");
    for (CLI::Option* opt : app.get_options([](CLI::Option* o) { return o->get_type_name().rfind("FLOAT", 0) == 0; }))
        opt->check(finite);
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) refuseNonFinite(*sub);
}

// Parses the command line (after refuseNonFinite). Returns -1 when the command goes on, otherwise its
// exit status: 0 after --help or --version, kExitUsage for every parse error
// (CLI11's message is printed to stderr).
inline int parse(CLI::App& app, int argc, char** argv) {
    refuseNonFinite(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    return -1;
}

// A check for an option that takes a time or a frame count as SoX writes
// them (times.h); anything else is a usage error naming the value.
inline CLI::Validator timeCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            TimeValue value;
            std::string why;
            return readTime(text, &value, &why) ? std::string() : why;
        },
        "TIME", "TIME");
}

// Numbered files of a series: "NAME.wav" (or "NAME") gives NAME.001.wav,
// NAME.002.wav, ...; another extension is kept after the number (at least
// three digits). `numberedStem` is the name without that extension.
inline std::string numberedExtension(const std::string& base) {
    const auto dot = base.rfind('.');
    const auto slash = base.rfind('/');
    if (dot != std::string::npos && dot + 1 < base.size() && (slash == std::string::npos || dot > slash))
        return base.substr(dot);
    return ".wav";
}
inline std::string numberedStem(const std::string& base) {
    const std::string ext = numberedExtension(base);
    return base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0
               ? base.substr(0, base.size() - ext.size())
               : base;
}
inline std::string numberedName(const std::string& base, unsigned n) {
    char num[16];
    std::snprintf(num, sizeof num, ".%03u", n);
    return numberedStem(base) + num + numberedExtension(base);
}

// Whether to draw progress: not quiet, and standard error is a terminal (a
// pipe or a file never receives progress lines).
inline bool showProgress(bool quiet) { return !quiet && isatty(STDERR_FILENO) != 0; }

}  // namespace toolcli
