// Which transform serves this process's FFTs. FFTW is opened on the first
// transform; where it cannot be, our own radix-2 transform serves (always so
// on Windows). For tests, benchmarks and diagnostics; callers of the
// transforms need not care.
#pragma once

namespace nsp {

// "FFTW" or "radix-2"; opens FFTW if no transform has yet.
const char* fftBackend();

// Tests only, before the first transform of the process: the file names
// opened for FFTW and its threads library.
void setFftwLibrariesForTest(const char* library, const char* threadsLibrary);

}  // namespace nsp
