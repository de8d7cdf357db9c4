#include "market/allocator.h"

// Any C library header defines __GLIBC__ on glibc; the test below needs one
// included first or it never sees glibc and the call is compiled out.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumo {

void tuneAllocator()
{
#if defined(__GLIBC__)
    mallopt(M_MXFAST, 0);
#endif
}

} // namespace lumo
