// The road an HDF5 file takes in the reader process (`run` in ReaderMain.cpp), in process: the
// structure check, then HDF5's own reads of what it passed (checkDeclaredSizes and each
// dataset's read), so that a file the check passes and HDF5 then cannot take is found. An input
// is read as a .qvz file, whose reader reads every dataset of any HDF5 file, and as a MATLAB
// file, whose reader reads a v7.3 file's variables through matio and HDF5 (the OCT and OCTA
// readers reach the same datasets through the same functions).
//
// HDF5 is not instrumented: coverage guides the mutations through our own code alone, and the
// sanitizers see its faults only where it crashes or passes through a call they intercept,
// never its handing out of memory it did not write (a chunk its filters decoded short comes
// back as the chunk's uninitialised buffer). So each input is read twice, every allocation
// filled with another byte each time; a value that differs between the two reads is memory
// nobody wrote, and a finding.
#include <hdf5.h>
#include <sanitizer/allocator_interface.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "ReaderProcess.h"
#include "ValueWire.h"

namespace {

namespace io = quorix::FileIO;

// AddressSanitizer's malloc_fill_byte (its default), which it writes at the start of every
// allocation but calloc's: memory without it is calloc's, whose zeros are promised.
constexpr unsigned char kSanitizerFill = 0xbe;
// The byte every other allocation is filled with while a read runs; none between reads.
std::atomic<int> fillByte{-1};
// Past this, an allocation is left as it comes: AddressSanitizer maps large ones afresh, zeros
// in both reads, and filling them would make resident what a reader only reserves.
constexpr std::size_t kMaxFill = std::size_t{64} << 20;

void fillAllocation(const volatile void* start, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(start));
    const int fill = fillByte.load(std::memory_order_relaxed);
    if (fill >= 0 && size > 0 && bytes[0] == kSanitizerFill) std::memset(bytes, fill, std::min(size, kMaxFill));
}

void leaveFreed(const volatile void*) {}

// What the reader of `kind` gives for the file, every allocation filled with `fill`: the value
// as the reader would send it, or that it refused the file. Any other failure is a finding.
std::string readFilled(io::ReaderKind kind, const std::string& path, unsigned char fill) {
    std::string out;
    // HDF5 hands out the blocks it freed again from lists of its own, unfilled: kept empty, every
    // block it takes is a fresh allocation.
    H5set_free_list_limits(0, 0, 0, 0, 0, 0);
    fillByte = fill;
    try {
        io::wire::encode(io::inprocess::read(kind, path), out, [](const std::byte*) { return std::nullopt; });
    } catch (const io::FileFormatError&) {
        // Not its text, which may name addresses in the reader's memory (HDF5's "ran off the end
        // of the buffer: current p = 0x…"), other in each read.
        out = "refused";
    }
    fillByte = -1;
    // Each read's reader process starts HDF5 afresh. Here the library would otherwise keep what
    // an earlier input left open, and take this input, rewritten in the same file, for it.
    H5close();
    return out;
}

}  // namespace

// A reader process reads under a memory limit (QUORIX_READER_MEMORY_MIB, 2048 MiB unless set):
// the structure check refuses a dataset larger than it (addressSpaceLimit reads RLIMIT_AS), and
// past it an allocation fails, which HDF5 reports as an error. AddressSanitizer cannot run under
// an address-space limit, so this process answers the check with the reader's limit and lets
// no allocation grow past it.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }

extern "C" int getrlimit(__rlimit_resource_t resource, rlimit* limit) {
    if (::syscall(SYS_prlimit64, 0, resource, nullptr, limit) != 0) return -1;
    if (resource == RLIMIT_AS) limit->rlim_cur = limit->rlim_max = rlim_t{2048} << 20;
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto* probe = static_cast<const volatile unsigned char*>(std::malloc(1));
    const bool filled = *probe == kSanitizerFill;
    std::free(const_cast<unsigned char*>(probe));
    if (!filled) {
        std::fprintf(stderr, "fuzz_hdf5_read needs AddressSanitizer's malloc_fill_byte=%d and max_malloc_fill_size > 0\n",
                     kSanitizerFill);
        std::exit(2);
    }
    __sanitizer_install_malloc_and_free_hooks(fillAllocation, leaveFreed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = oculane::fuzz::inputFile(data, size, "input.h5");
    for (const io::ReaderKind kind : {io::ReaderKind::Qvz, io::ReaderKind::Mat}) {
        if (readFilled(kind, path, 0x00) == readFilled(kind, path, 0xff)) continue;
        std::fprintf(stderr, "The %s reader read the file differently twice: it handed out memory nobody wrote\n",
                     io::readerKindName(kind));
        std::abort();
    }
    return 0;
}
