// The shared library as a host loads it: the exports are found under their
// C++ linkage names (which encode the parameter types of the interface), and
// nothing else leaves the library.
#include <sstream>

#include "processing/tests/lumo_test_util.h"

#ifdef _WIN32
// The Windows DLL exports the interface's Visual C++ decorated names from a
// module-definition file: checked by windows/check_exports.sh and loaded by
// the test host windows/winhost, not here.
TEST(Exports, LinkageNamesCarryTheInterfaceTypes) {
    GTEST_SKIP()
        << "the shared object's linkage names: the Windows DLL's exports are checked by windows/check_exports.sh";
}
#else
#include <dlfcn.h>

namespace {
using namespace lumo_test;

const std::string kLibrary = std::string(BUILD_ROOT) + "/processing/liblumo.so";

TEST(Exports, LinkageNamesCarryTheInterfaceTypes) {
    void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {
             "_Z14lumoDLLVersionv",
             "_Z31lumoDllRegisterProgressCallBackPFittPcE",
             "_Z10lumoDeletePcS_jj",
             "_Z11lumoExtractPcS_jj",
             "_Z17lumoInsertSilencePcS_jj",
             "_Z8lumoMutePcS_jjj",
             "_Z11lumoFadeOutPcS_jjj",
             "_Z10lumoFadeInPcS_jjj",
             "_Z13lumoCrossFadePcS_S_jjjii",
             "_Z7lumoMixPcS_S_jjiij",
         }) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    auto version = reinterpret_cast<ulong32 (*)()>(dlsym(lib, "_Z14lumoDLLVersionv"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x30000u);
    dlclose(lib);
}

TEST(Exports, OnlyLumoFunctionsAreExported) {
    std::string out;
    ASSERT_EQ(ts::runCommand("nm -D --defined-only '" + kLibrary + "'", &out), 0) << out;
    std::istringstream lines(out);
    std::string line;
    int exports = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) continue;
        ++exports;
        // _Z<length>lumo...: a function at global scope whose name starts with lumo.
        const auto pos = name.find_first_not_of("0123456789", 2);
        EXPECT_TRUE(name.rfind("_Z", 0) == 0 && pos != std::string::npos && name.compare(pos, 4, "lumo") == 0) << name;
    }
    EXPECT_GE(exports, 10);
}

}  // namespace
#endif  // !_WIN32
