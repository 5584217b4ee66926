// The start-up every target shares: libFuzzer and the regression driver call LLVMFuzzerInitialize once
// before the first input. It is linked into each target program (a weak reference from the fuzzer does
// not pull it out of a library).

#include "fuzz/support/fuzzsupport.h"

namespace fuzzsupport {

__attribute__((weak)) void setUp() {}

} // namespace fuzzsupport

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::initialize();
    fuzzsupport::setUp();
    return 0;
}
