// A host outside the tree: every installed public header in one translation
// unit (they share the ABI types header), one call into each library, through
// the installed files only.
#include <lumo.h>
#include <orbi.h>
#include <harmel.h>
#include <tarrow.h>

#include <cstdio>
#include <cstring>

int main() {
    int failed = 0;
    if (lumoDLLVersion() != 0x30000) {
        std::printf("lumoDLLVersion: %#x\n", static_cast<unsigned>(lumoDLLVersion()));
        failed = 1;
    }
    if (orbiDLLVersion() != ORBI_VERSION) {
        std::printf("orbiDLLVersion: %#x\n", static_cast<unsigned>(orbiDLLVersion()));
        failed = 1;
    }
    if (DrvGetModuleHandle() == nullptr) {
        std::printf("DrvGetModuleHandle: null\n");
        failed = 1;
    }
    BrevextExportFormatInfo format{};
    if (brevextExportInfo(&format) != 1 || format.formatName == nullptr || std::strcmp(format.formatName, "VQF") != 0) {
        std::printf("brevextExportInfo: no VQF format\n");
        failed = 1;
    }
    if (!failed) std::printf("consumer: lumo, orbi, harmel and tarrow answered\n");
    return failed;
}
