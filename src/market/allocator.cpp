#include "market/allocator.h"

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
