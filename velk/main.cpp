#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Velk.h"
#include "platform/Library.h"

int main(int argc, char** argv)
{
    // velk lives for one command: buffers up to 32 MiB come from the heap and
    // freed memory is kept for reuse, instead of each one being mapped fresh
    // and faulted in page by page (a page fault is dear on virtual machines).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    platform::KeepLibrariesUntilExit(true);
    return velk::RunVelk(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
