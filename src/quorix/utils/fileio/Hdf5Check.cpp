// HDF5 1.10 decodes the metadata of the original file format (version 0/1 superblock, version 1
// object headers, symbol-table groups) without checking its sizes against what holds them: an
// attribute whose name length reaches past its message makes the library read out of bounds
// and crash. MATLAB v7.3 files, and .qvz files of other writers, use that format, and it has no
// checksums. This walk checks what the library later decodes, for every object reachable from
// the root group, before the library sees the file. The later format (version 2 and 3
// superblocks, version 2 object headers with their links: what h5py writes with
// libver="latest") carries checksums, but anyone can compute them again: the walk checks its
// declared sizes by the same rules. An object of that format that keeps its links or its
// attributes in a fractal heap (dense storage, more than 8 of them) has it walked too,
// checksums included (Hdf5DenseStorage.h): HDF5 1.10 frees pointers it never set when listing
// such storage fails, so nothing there may fail in the library.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ContainerSupport.h"
#include "Hdf5ChunkIndexCheck.h"
#include "Hdf5DenseStorage.h"

namespace quorix::FileIO::detail {

namespace {

constexpr std::uint64_t kUndefined = ~std::uint64_t{0};
constexpr std::int64_t kMaxObjects = 1'000'000;
constexpr std::uint64_t kMaxHeapBytes = std::uint64_t{64} << 20;
constexpr int kMaxRank = 32;
constexpr int kMaxTreeLevels = 64;
constexpr int kMaxHeaderChunks = 4096;
constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t{64} << 20;

// Message types the walk reads.
constexpr int kCompactLayout = 0, kContiguousLayout = 1, kChunkedLayout = 2;  // layout classes
constexpr int kFixedPoint = 0, kFloat = 1, kBitfield = 4, kEnumeration = 8, kVariableLength = 9;  // datatype classes

enum : std::uint16_t {
    kDataspace = 0x01,
    kLinkInfo = 0x02,
    kDatatype = 0x03,
    kLink = 0x06,
    kLayout = 0x08,
    kFilters = 0x0B,
    kAttribute = 0x0C,
    kContinuation = 0x10,
    kSymbolTable = 0x11,
    kAttributeInfo = 0x15
};

std::uint64_t padded8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

class Walk : Hdf5Metadata {
public:
    explicit Walk(const SourceFile& file)
        : Hdf5Metadata(file.path(), file.format()), fd_(file.fd()), fileSize_(static_cast<std::uint64_t>(file.size())) {}

    void run() {
        // The superblock sits at 0 or after a user block of 512 bytes, 1 KiB, 2 KiB, ...
        static constexpr std::uint8_t kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
        for (std::uint64_t at = 0; at + 8 <= fileSize_; at = at ? at * 2 : 512) {
            if (std::memcmp(absolute(at, 8).data(), kSignature, 8) == 0) return superblock(at);
        }
        // No superblock: the library refuses the file itself.
    }

private:
    int offsetSize() const override { return offsetSize_; }
    int lengthSize() const override { return lengthSize_; }
    std::uint64_t size() const override { return fileSize_ - std::min(fileSize_, base_); }

    std::vector<std::uint8_t> absolute(std::uint64_t at, std::uint64_t n) {
        if (at > fileSize_ || n > fileSize_ - at) damaged("an address past the end of the file");
        std::vector<std::uint8_t> bytes(n);
        for (std::uint64_t done = 0; done < n;) {
            const ssize_t got = ::pread(fd_, bytes.data() + done, n - done, static_cast<off_t>(at + done));
            if (got <= 0) fail(path_, format_, "not a readable file");
            done += static_cast<std::uint64_t>(got);
        }
        return bytes;
    }

    // Addresses in the file are relative to the superblock's base address.
    std::vector<std::uint8_t> at(std::uint64_t address, std::uint64_t n) override {
        if (address == kUndefined || address > fileSize_ - std::min(fileSize_, base_)) damaged("an address past the end of the file");
        return absolute(base_ + address, n);
    }

    std::uint64_t offset(const std::uint8_t* p) const { return le(p, offsetSize_); }
    std::uint64_t length(const std::uint8_t* p) const { return le(p, lengthSize_); }

    void superblock(std::uint64_t start) {
        const auto head = absolute(start, 24);
        const int version = head[8];
        if (version == 2 || version == 3) return checksummedSuperblock(start, head);
        if (version != 0 && version != 1) damaged("unknown superblock version");
        offsetSize_ = head[13];
        lengthSize_ = head[14];
        for (const int size : {offsetSize_, lengthSize_})
            if (size != 2 && size != 4 && size != 8) damaged("bad address size");
        leafK_ = static_cast<int>(le(&head[16], 2));
        internalK_ = static_cast<int>(le(&head[18], 2));
        if (leafK_ == 0 || internalK_ == 0) damaged("bad group node size");
        if (version == 1) chunkK_ = static_cast<int>(le(absolute(start + 24, 2).data(), 2));
        if (chunkK_ == 0) damaged("bad chunk node size");
        const std::uint64_t addresses = start + 24 + (version == 1 ? 4 : 0);
        const auto rest = absolute(addresses, 4 * std::uint64_t(offsetSize_) + entrySize());
        base_ = offset(&rest[0]);
        if (base_ > fileSize_) damaged("bad base address");
        symbolEntry(&rest[4 * offsetSize_], nullptr, 0);
    }

    // Signature, version, the sizes of addresses and lengths, flags, then the base address, the
    // extension's, the end of the file's and the root group's object header.
    void checksummedSuperblock(std::uint64_t start, const std::vector<std::uint8_t>& head) {
        offsetSize_ = head[9];
        lengthSize_ = head[10];
        for (const int size : {offsetSize_, lengthSize_})
            if (size != 2 && size != 4 && size != 8) damaged("bad address size");
        const auto addresses = absolute(start + 12, 4 * std::uint64_t(offsetSize_));
        base_ = offset(&addresses[0]);
        if (base_ > fileSize_) damaged("bad base address");
        sharedMessages_ = offset(&addresses[offsetSize_]) != undefinedAddress();  // their table is in the extension
        // The extension may set the chunk B-trees' K too, which the walk does not read there:
        // their nodes are then bounded by the largest K a file can give.
        if (sharedMessages_) chunkK_ = 0xffff;
        object(offset(&addresses[3 * std::uint64_t(offsetSize_)]), 0);
    }

    // A symbol table entry: the link name's place in the group's heap (a length), the object
    // header's address, the cache type, 4 reserved bytes and 16 of scratch pad.
    std::uint64_t entrySize() const { return std::uint64_t(lengthSize_) + offsetSize_ + 24; }

    // The object's header, and for a group the places of its links that the library may take
    // from the entry instead of the header; a soft link has no object, only its target's text
    // in the group's heap.
    void symbolEntry(const std::uint8_t* entry, const std::vector<std::uint8_t>* heap, int depth) {
        const std::uint8_t* header = entry + lengthSize_;
        const std::uint32_t cacheType = static_cast<std::uint32_t>(le(header + offsetSize_, 4));
        const std::uint8_t* scratch = header + offsetSize_ + 8;
        if (cacheType == 2) {
            if (!heap || !inHeap(*heap, le(scratch, 4))) damaged("a soft link outside its heap");
            return;
        }
        if (cacheType == 1) group(offset(scratch), offset(scratch + offsetSize_), depth);
        object(offset(header), depth);
    }

    // Whether a text starts at `at` in the heap and ends there.
    static bool inHeap(const std::vector<std::uint8_t>& heap, std::uint64_t at) {
        return at < heap.size() && std::memchr(&heap[at], '\0', heap.size() - at);
    }

    // Dimensions of a dataspace; a dimension without a fixed maximum has kUndefined there.
    struct Space {
        std::uint64_t elements = 0;
        std::vector<std::uint64_t> dims, maxDims;
    };

    enum class Storage { None, Compact, Contiguous, Chunked };

    // What an object header says of its dataset.
    struct DatasetFacts {
        Space space;
        bool hasSpace = false;
        std::uint64_t elementSize = 0;
        std::uint64_t declaredSize = 0;  // of one element, whatever its class
        Storage storage = Storage::None;
        bool inFile = false;  // contiguous data with an address: no fill value stands in for them
        std::optional<std::uint64_t> compactBytes;
        std::optional<std::vector<std::uint64_t>> chunk;  // the chunk's dimensions, then its element size
        ChunkedDataset laterChunks;  // index and flags from a layout of the later format
        std::optional<std::uint64_t> chunkTree;  // the version 1 B-tree of a layout of the original format
    };

    void object(std::uint64_t address, int depth) {
        if (depth > kMaxNesting) damaged("groups nested too deeply");
        if (!objects_.insert(address).second) return;
        if (static_cast<std::int64_t>(objects_.size()) > kMaxObjects) damaged("too many objects");
        const auto head = at(address, 16);
        if (std::memcmp(head.data(), "OHDR", 4) == 0) return checksummedObject(address, depth);
        if (head[0] != 1) damaged("unknown object header version");
        const std::uint64_t messages = le(&head[2], 2);
        if (le(&head[8], 4) > kMaxHeaderBytes) damaged("object header too large");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks{{address + 16, le(&head[8], 4)}};
        std::uint64_t seen = 0;
        DatasetFacts dataset;
        for (std::size_t c = 0; c < chunks.size() && seen < messages; ++c) {
            if (chunks.size() > kMaxHeaderChunks) damaged("too many header continuations");
            const auto bytes = at(chunks[c].first, chunks[c].second);
            for (std::uint64_t pos = 0; pos + 8 <= bytes.size() && seen < messages; ++seen) {
                const auto type = static_cast<std::uint16_t>(le(&bytes[pos], 2));
                const std::uint64_t size = le(&bytes[pos + 2], 2);
                if (size > bytes.size() - pos - 8) damaged("a header message runs past its header");
                // A shared message holds only where the shared one is, which is checked there.
                const bool shared = bytes[pos + 4] & 0x02;
                if (!shared) message(type, &bytes[pos + 8], size, chunks, dataset, depth);
                else if (type == kFilters) sharedFilters(&bytes[pos + 8], size, dataset);
                pos += 8 + size;
            }
        }
        checkDataset(dataset);
    }

    // A version 2 object header: "OHDR", version, flags, optional times and attribute bounds,
    // the first chunk's size, then messages (type, size, flags, creation order when tracked) up
    // to the chunk's checksum. Each continuation is "OCHK", messages and a checksum.
    void checksummedObject(std::uint64_t address, int depth) {
        const auto head = at(address, 6);
        if (head[4] != 2) damaged("unknown object header version");
        const int flags = head[5];
        const std::uint64_t sizeAt = 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const int sizeBytes = 1 << (flags & 3);
        const std::uint64_t firstSize = le(at(address + sizeAt, sizeBytes).data(), sizeBytes);
        if (firstSize > kMaxHeaderBytes) damaged("object header too large");
        const std::uint64_t messageHead = (flags & 0x04) ? 6 : 4;
        // Where each chunk's messages lie; continuations are found among them.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks{{address + sizeAt + sizeBytes, firstSize}};
        DatasetFacts dataset;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            if (chunks.size() > kMaxHeaderChunks) damaged("too many header continuations");
            const auto bytes = at(chunks[c].first, chunks[c].second);
            std::uint64_t pos = 0, end = bytes.size();
            if (c > 0) {
                if (bytes.size() < 8 || std::memcmp(bytes.data(), "OCHK", 4) != 0) damaged("bad object header continuation");
                pos = 4;
                end -= 4;
            }
            const std::size_t known = chunks.size();
            // Fewer bytes than a message's head left are the chunk's gap.
            while (end - pos >= messageHead) {
                const std::uint8_t type = bytes[pos];
                const std::uint64_t size = le(&bytes[pos + 1], 2);
                if (size > end - pos - messageHead) damaged("a header message runs past its header");
                const bool shared = bytes[pos + 3] & 0x02;
                if (!shared) message(type, &bytes[pos + messageHead], size, chunks, dataset, depth);
                else if (type == kFilters) sharedFilters(&bytes[pos + messageHead], size, dataset);
                pos += messageHead + size;
            }
            // A version 2 continuation's length counts its signature and checksum.
            for (std::size_t added = known; added < chunks.size(); ++added)
                if (chunks[added].second < 8) damaged("bad object header continuation");
        }
        checkDataset(dataset);
    }

    void checkDataset(const DatasetFacts& dataset) {
        // The library copies a compact dataset's data by the dataset's size, not the stored one.
        std::uint64_t bytes = 0;
        if (dataset.compactBytes && dataset.elementSize &&
            (__builtin_mul_overflow(dataset.space.elements, dataset.elementSize, &bytes) || bytes != *dataset.compactBytes))
            damaged("a compact dataset whose data does not match its size");
        if (dataset.chunk) checkChunk(*dataset.chunk, dataset);
        if (dataset.chunk && dataset.chunkTree && *dataset.chunkTree != undefinedAddress()) {
            ChunkKeys seen;
            chunkTreeNode(*dataset.chunkTree, dataset, kMaxTreeLevels, seen);
        }
        if (dataset.chunk && dataset.hasSpace && !dataset.laterChunks.index.empty()) checkChunkIndex(dataset);
        checkDeclaredSize(dataset);
    }

    // A link message of a group of the later format: version, flags, the link's type, creation
    // order and name's character set when the flags say so, the name's length (1 to 8 bytes) and
    // the name, then for a hard link the object's address, for any other a value of a 2-byte
    // length. What the library refuses is refused here too: in dense storage its refusal is
    // what HDF5 does not survive.
    void link(const std::uint8_t* data, std::uint64_t size, int depth) {
        need(size, 2, "link");
        if (data[0] != 1) damaged("unknown link version");
        const int flags = data[1];
        if (flags & ~0x1f) damaged("unknown link flags");
        const bool typed = flags & 0x08, ordered = flags & 0x04, withCharacterSet = flags & 0x10;
        const std::uint64_t lengthAt = 2 + (typed ? 1 : 0) + (ordered ? 8 : 0) + (withCharacterSet ? 1 : 0);
        const int lengthBytes = 1 << (flags & 3);
        need(size, lengthAt + lengthBytes, "link");
        const int type = typed ? data[2] : 0;
        static constexpr int kSoft = 1, kFirstUserDefined = 64;
        if (type > kSoft && type < kFirstUserDefined) damaged("unknown link type");
        if (withCharacterSet && data[lengthAt - 1] > 1) damaged("unknown link name character set");
        const std::uint64_t nameSize = le(data + lengthAt, lengthBytes);
        std::uint64_t pos = lengthAt + lengthBytes;
        if (nameSize == 0 || nameSize > size - pos) damaged("a link name runs past its message");
        pos += nameSize;
        if (type == 0) {
            need(size, pos + offsetSize_, "link");
            return object(offset(data + pos), depth + 1);
        }
        // A soft link's path, an external link's file and path: no object of this file.
        need(size, pos + 2, "link");
        const std::uint64_t valueSize = le(data + pos, 2);
        if ((type == kSoft && valueSize == 0) || valueSize > size - pos - 2) damaged("a link value runs past its message");
    }

    // The library allocates what a dataset declares before it reads a value: data stored plainly
    // cannot exceed the file's bytes, data decoded from chunks (or a fill value where nothing
    // is stored) not the memory a reader may take.
    void checkDeclaredSize(const DatasetFacts& dataset) {
        if (dataset.storage == Storage::None || !dataset.hasSpace || !dataset.declaredSize) return;
        std::uint64_t bytes = 0;
        const bool overflow = __builtin_mul_overflow(dataset.space.elements, dataset.declaredSize, &bytes);
        if (dataset.inFile && (overflow || bytes > fileSize_)) damaged("a dataset larger than the file");
        if (overflow) damaged("a dataset larger than any memory");
        if (bytes > addressSpaceLimit()) throw LargerThanMemory(path_, format_, "a dataset of " + std::to_string(bytes) + " bytes");
    }

    // The library copies chunks by their stored dimensions into a buffer of the dataset's
    // extent and element size; a chunk that disagrees with them makes it write out of bounds.
    // Refused is only what no writer makes: HDF5 itself keeps chunks within fixed maximum
    // dimensions (a dimension of extent 0 still has chunks of 1).
    void checkChunk(const std::vector<std::uint64_t>& chunk, const DatasetFacts& dataset) {
        std::uint64_t bytes = 1;
        for (const std::uint64_t d : chunk)
            if (d == 0 || __builtin_mul_overflow(bytes, d, &bytes) || bytes > 0xffffffffu) damaged("a chunk of no or too large a size");
        if (dataset.elementSize && chunk.back() != dataset.elementSize) damaged("a chunk whose element size is not its dataset's");
        if (!dataset.hasSpace) return;
        const Space& space = dataset.space;
        // A chunk may be larger than its dataset's extent (a dataset that grows, or shrank), up
        // to a fixed maximum, as HDF5 makes it; not larger than any chunk a writer makes either.
        std::uint64_t datasetBytes = 0;
        const bool counted = !__builtin_mul_overflow(space.elements, chunk.back(), &datasetBytes);
        if (const auto why = oversizedChunk(bytes, counted ? std::optional(datasetBytes) : std::nullopt)) damaged(*why);
        if (chunk.size() != space.dims.size() + 1) damaged("a chunk whose rank is not its dataset's");
        for (std::size_t d = 0; d < space.dims.size(); ++d)
            if (space.maxDims[d] != kUndefined && chunk[d] > std::max<std::uint64_t>(space.maxDims[d], 1))
                damaged("a chunk larger than its dataset");
    }

    // A filter pipeline is shared only among the file's shared messages (version 3, kept in
    // their heap), which need a superblock extension: HDF5 1.10 crashes on one flagged shared
    // otherwise. Which filters it holds the chunk index then says.
    void sharedFilters(const std::uint8_t* data, std::uint64_t size, DatasetFacts& dataset) {
        if (size < 2 || data[0] != 3 || data[1] != 1 || !sharedMessages_)
            damaged("a shared filter pipeline not among the file's shared messages");
        dataset.laterChunks.filtered.reset();
    }

    // The later format's chunk indexes, held to the dataset and the file.
    void checkChunkIndex(const DatasetFacts& dataset) {
        ChunkedDataset chunked = dataset.laterChunks;
        chunked.dims = dataset.space.dims;
        chunked.maxDims = dataset.space.maxDims;
        chunked.chunk = *dataset.chunk;
        if (const auto why = chunkIndexDamage(*this, trees_, chunked)) damaged(*why);
    }

    void message(std::uint16_t type, const std::uint8_t* data, std::uint64_t size,
                 std::vector<std::pair<std::uint64_t, std::uint64_t>>& chunks, DatasetFacts& dataset, int depth) {
        switch (type) {
        case kContinuation:
            need(size, std::uint64_t(offsetSize_) + lengthSize_, "header continuation");
            if (length(data + offsetSize_) > kMaxHeaderBytes) damaged("header continuation too large");
            chunks.emplace_back(offset(data), length(data + offsetSize_));
            break;
        case kSymbolTable:
            need(size, 2 * std::uint64_t(offsetSize_), "symbol table");
            group(offset(data), offset(data + offsetSize_), depth);
            break;
        case kDataspace:
            dataset.space = dataspace(data, size);
            dataset.hasSpace = true;
            break;
        case kDatatype:
            dataset.elementSize = datatype(data, size);
            dataset.declaredSize = le(data + 4, 4);
            break;
        case kLayout: layout(data, size, dataset); break;
        case kFilters: dataset.laterChunks.filtered = size >= 2 && data[1] > 0; break;
        case kAttribute: attribute(data, size); break;
        case kLink: link(data, size, depth); break;
        case kLinkInfo:
            dense_.walk(DenseContent::Links, data, size, [&](const std::uint8_t* message, std::uint64_t bytes) { link(message, bytes, depth); });
            break;
        case kAttributeInfo:
            dense_.walk(DenseContent::Attributes, data, size, [&](const std::uint8_t* message, std::uint64_t bytes) { attribute(message, bytes); });
            break;
        default: break;
        }
    }

    // Compact data is held in the message itself; a chunked layout gives its chunk's shape.
    // Versions 3 and 4 store compact and contiguous data alike; version 4 (the later format's)
    // gives its chunk's dimensions in as many bytes as it says.
    void layout(const std::uint8_t* data, std::uint64_t size, DatasetFacts& dataset) {
        need(size, 2, "layout");
        if (data[0] == 1 || data[0] == 2) return oldLayout(data, size, dataset);
        if (data[0] != 3 && data[0] != 4) return;
        dataset.storage = storageOf(data[1]);
        if (data[1] == kContiguousLayout) {
            need(size, 2 + std::uint64_t(offsetSize_) + lengthSize_, "layout");
            dataset.inFile = offset(data + 2) != undefinedAddress();
        } else if (data[1] == kCompactLayout) {
            need(size, 4, "layout");
            const std::uint64_t stored = le(data + 2, 2);
            need(size, 4 + stored, "layout");
            dataset.compactBytes = stored;
        } else if (data[1] == kChunkedLayout && data[0] == 3) {
            need(size, 3, "layout");
            dataset.chunk = chunkDims(data[2], data + 3 + offsetSize_, size - 3, offsetSize_, 4);
            dataset.chunkTree = offset(data + 3);
        } else if (data[1] == kChunkedLayout) {
            // Flags, rank, the bytes of each dimension, then the dimensions.
            need(size, 5, "layout");
            const int width = data[4];
            if (width < 1 || width > 8) damaged("a chunk of no or too many dimensions");
            dataset.chunk = chunkDims(data[3], data + 5, size - 5, 0, width);
            // Then the chunk index: its type, what describes it, its address.
            need(size, 6 + std::uint64_t(width) * data[3], "layout");
            dataset.laterChunks.layoutFlags = data[2];
            dataset.laterChunks.index.assign(data + 5 + std::uint64_t(width) * data[3], data + size);
        }
    }

    // Versions 1 and 2: version, rank, class, 5 reserved bytes, the address unless compact,
    // the dimensions (4 bytes each), then for compact data its size and the data.
    void oldLayout(const std::uint8_t* data, std::uint64_t size, DatasetFacts& dataset) {
        need(size, 8, "layout");
        const int rank = data[1], layoutClass = data[2];
        const std::uint64_t used = 8 + (layoutClass == 0 ? 0 : std::uint64_t(offsetSize_)) + 4 * std::uint64_t(rank);
        need(size, used, "layout");
        dataset.storage = storageOf(layoutClass);
        dataset.inFile = layoutClass == kContiguousLayout && offset(data + 8) != undefinedAddress();
        if (layoutClass == 0) {
            need(size, used + 4, "layout");
            need(size, used + 4 + le(data + used, 4), "layout");
        }
    }

    static Storage storageOf(int layoutClass) {
        return layoutClass == kCompactLayout      ? Storage::Compact
               : layoutClass == kContiguousLayout ? Storage::Contiguous
               : layoutClass == kChunkedLayout    ? Storage::Chunked
                                                  : Storage::None;
    }

    // `size` counts from `skipped` bytes before `dims` (version 3: the chunk index's address),
    // each dimension `width` bytes. HDF5 chunks no scalar, so a chunk has at least one dimension
    // besides its element size.
    std::vector<std::uint64_t> chunkDims(int rank, const std::uint8_t* dims, std::uint64_t size, std::uint64_t skipped, int width) {
        if (rank < 2 || rank > kMaxRank + 1) damaged("a chunk of no or too many dimensions");
        need(size, skipped + std::uint64_t(width) * rank, "layout");
        std::vector<std::uint64_t> chunk(rank);
        for (int d = 0; d < rank; ++d) chunk[d] = le(dims + std::uint64_t(width) * d, width);
        return chunk;
    }

    void need(std::uint64_t have, std::uint64_t wanted, const char* what) {
        if (have < wanted) damaged(std::string(what) + " message too short");
    }

    // A dataspace message, its bytes checked.
    Space dataspace(const std::uint8_t* data, std::uint64_t size) {
        need(size, 4, "dataspace");
        const int version = data[0], rank = data[1], flags = data[2];
        if (version != 1 && version != 2) damaged("unknown dataspace version");
        if (rank > kMaxRank) damaged("dataspace of too many dimensions");
        const std::uint64_t header = version == 1 ? 8 : 4;
        const std::uint64_t perDimension = std::uint64_t(lengthSize_) * ((flags & 1) ? 2 : 1) + (version == 1 && (flags & 2) ? 4 : 0);
        need(size, header + perDimension * rank, "dataspace");
        if (version == 2 && data[3] == 2) return {};  // the null dataspace
        Space space{1, std::vector<std::uint64_t>(rank), std::vector<std::uint64_t>(rank)};
        for (int d = 0; d < rank; ++d) {
            space.dims[d] = length(data + header + std::uint64_t(d) * lengthSize_);
            space.maxDims[d] = (flags & 1) ? length(data + header + std::uint64_t(rank + d) * lengthSize_) : space.dims[d];
            if (__builtin_mul_overflow(space.elements, space.dims[d], &space.elements)) damaged("dataspace too large");
        }
        // Lengths narrower than 8 bytes mark an unlimited maximum with all their bits set.
        if (lengthSize_ < 8)
            for (std::uint64_t& m : space.maxDims)
                if (m == (std::uint64_t{1} << (8 * lengthSize_)) - 1) m = kUndefined;
        return space;
    }

    // Stored size of one element of a datatype message (its bytes checked), or 0 when the
    // stored size depends on member types the walk does not follow.
    std::uint64_t datatype(const std::uint8_t* data, std::uint64_t size) {
        need(size, 8, "datatype");
        const int version = data[0] >> 4, typeClass = data[0] & 0x0f;
        if (version < 1 || version > 4 || typeClass > 10) damaged("unknown datatype");
        static constexpr int kCompound = 6, kArray = 10;
        if (typeClass == kVariableLength) return 4 + std::uint64_t(offsetSize_) + 4;  // length and heap id
        if (typeClass == kCompound || typeClass == kArray) return 0;
        const std::uint64_t elementSize = le(data + 4, 4);
        // HDF5 allocates conversion buffers by the declared size before it reads a value.
        const bool number = typeClass == kFixedPoint || typeClass == kFloat || typeClass == kBitfield || typeClass == kEnumeration;
        if (number && elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8)
            damaged(std::string(typeClass == kFixedPoint ? "an integer" : typeClass == kFloat ? "a floating-point" : typeClass == kBitfield ? "a bit field" : "an enumeration") +
                    " type of " + std::to_string(elementSize) + " bytes");
        if (elementSize == 0) damaged("a datatype of no size");
        if (typeClass == kFixedPoint || typeClass == kFloat || typeClass == kBitfield) bitFields(data, size, typeClass, elementSize);
        return elementSize;
    }

    // The library converts numbers by their bit fields as stored, reading out of bounds when a
    // field lies outside the number.
    void bitFields(const std::uint8_t* data, std::uint64_t size, int typeClass, std::uint64_t elementSize) {
        need(size, typeClass == kFloat ? 20 : 12, "datatype");
        const std::uint64_t offset = le(data + 8, 2), precision = le(data + 10, 2);
        bool inside = offset + precision <= 8 * elementSize;
        if (typeClass == kFloat) {
            const std::uint64_t exponentAt = data[12], exponentBits = data[13], mantissaAt = data[14], mantissaBits = data[15];
            inside = inside && exponentAt + exponentBits <= precision && mantissaAt + mantissaBits <= precision;
        }
        if (!inside) damaged("a number's bits outside its size");
    }

    void attribute(const std::uint8_t* data, std::uint64_t size) {
        need(size, 8, "attribute");
        const int version = data[0];
        if (version < 1 || version > 3) damaged("unknown attribute version");
        const std::uint64_t nameSize = le(data + 2, 2), typeSize = le(data + 4, 2), spaceSize = le(data + 6, 2);
        const std::uint64_t header = version == 3 ? 9 : 8;
        auto part = [&](std::uint64_t n) { return version == 1 ? padded8(n) : n; };
        const std::uint64_t typeAt = header + part(nameSize), spaceAt = typeAt + part(typeSize), dataAt = spaceAt + part(spaceSize);
        if (nameSize == 0 || dataAt > size) damaged("an attribute's parts run past its message");
        if (!std::memchr(data + header, '\0', nameSize)) damaged("an attribute name without its end");
        // From version 2 on, the type and the space may be shared messages held elsewhere.
        const int sharing = version >= 2 ? data[1] : 0;
        const std::uint64_t elementSize = (sharing & 1) ? 0 : datatype(data + typeAt, typeSize);
        const std::uint64_t elements = (sharing & 2) ? 0 : dataspace(data + spaceAt, spaceSize).elements;
        std::uint64_t bytes = 0;
        if (elementSize && (__builtin_mul_overflow(elements, elementSize, &bytes) || bytes > size - dataAt))
            damaged("an attribute's value runs past its message");
        // A variable-length value (MATLAB's field names, h5py's texts) lives in the global heap,
        // an object of its length times its base type's size (the type's properties): HDF5
        // allocates that many bytes to read the whole object into, and converts them all.
        if (!(sharing & 1) && (data[typeAt] & 0x0f) == kVariableLength) {
            need(typeSize, 16, "datatype");
            const std::uint64_t baseSize = le(data + typeAt + 12, 4);
            for (std::uint64_t i = 0; i < elements; ++i) {
                const std::uint8_t* id = data + dataAt + i * elementSize;
                const std::uint64_t length = le(id, 4);
                std::uint64_t valueBytes = 0;
                if (length != 0 && (__builtin_mul_overflow(length, baseSize, &valueBytes) ||
                                    globalHeapObject(offset(id + 4), le(id + 4 + offsetSize_, 4)) != valueBytes))
                    damaged("an attribute's variable-length value of other than its stored size");
            }
        }
    }

    // The size of a global heap object; the library takes its size and index from the
    // collection as they are.
    std::uint64_t globalHeapObject(std::uint64_t collection, std::uint64_t index) {
        auto known = heapObjects_.find(collection);
        if (known == heapObjects_.end()) known = heapObjects_.emplace(collection, globalHeap(collection)).first;
        const auto object = known->second.find(index);
        if (object == known->second.end()) damaged("a global heap object that is not there");
        return object->second;
    }

    // The collection's objects by index: its header and each object's end in a length, padded to
    // 8 bytes as HDF5 aligns them whatever the length's size.
    std::map<std::uint64_t, std::uint64_t> globalHeap(std::uint64_t collection) {
        const std::uint64_t head = padded8(8 + std::uint64_t(lengthSize_));
        const auto top = at(collection, head);
        if (std::memcmp(top.data(), "GCOL", 4) != 0 || top[4] != 1) damaged("bad global heap");
        const std::uint64_t size = length(&top[8]);
        if (size < head || size > kMaxHeapBytes) damaged("bad global heap size");
        const auto heap = at(collection, size);
        std::map<std::uint64_t, std::uint64_t> objects;
        for (std::uint64_t pos = head; pos + head <= size;) {
            const std::uint64_t index = le(&heap[pos], 2), objectSize = length(&heap[pos + 8]);
            if (index == 0) break;  // the free space, to the end
            if (objectSize > size - pos - head || padded8(objectSize) > size - pos - head)
                damaged("a global heap object runs past its collection");
            objects.emplace(index, objectSize);
            pos += head + padded8(objectSize);
        }
        return objects;
    }

    // A group of the original format: a B-tree of symbol nodes whose names are in a local heap.
    void group(std::uint64_t tree, std::uint64_t heapAddress, int depth) {
        if (!groups_.insert(tree).second) return;
        const auto heapHead = at(heapAddress, 8 + 2 * std::uint64_t(lengthSize_) + offsetSize_);
        if (std::memcmp(heapHead.data(), "HEAP", 4) != 0 || heapHead[4] != 0) damaged("bad local heap");
        const std::uint64_t heapSize = length(&heapHead[8]);
        if (heapSize > kMaxHeapBytes) damaged("local heap too large");
        const auto heap = at(offset(&heapHead[8 + 2 * lengthSize_]), heapSize);
        treeNode(tree, heap, kMaxTreeLevels, depth);
    }

    // A node of a version 1 B-tree: "TREE", its type (0 a group's, 1 a chunked dataset's),
    // level, entries, the two siblings, then keys and children alternating, one key more than
    // children. Every node has one parent: a node reached twice is damage, and would let a few
    // nodes whose entries all name one child make the walk take exponential time. HDF5 decodes
    // a node into room for `capacity` entries, whatever it counts.
    struct TreeNode {
        int level;
        std::uint64_t entries;
        std::vector<std::uint8_t> body;  // from the first key on
    };

    TreeNode treeNodeAt(std::uint64_t address, int type, std::uint64_t keyBytes, std::uint64_t capacity, int levelsLeft,
                        const std::string& tree, const std::string& tooMany) {
        if (!treeNodes_.insert(address).second) damaged(withArticle(tree + " node reached twice"));
        const std::uint64_t head = 8 + 2 * std::uint64_t(offsetSize_);
        const auto top = at(address, head);
        if (std::memcmp(top.data(), "TREE", 4) != 0 || top[4] != type || top[5] >= levelsLeft) damaged("bad " + tree + " node");
        const std::uint64_t entries = le(&top[6], 2);
        if (entries > capacity) damaged(tooMany);
        return {top[5], entries, at(address + head, entries * (keyBytes + offsetSize_) + keyBytes)};
    }

    // The superblock's leaf K bounds the symbol nodes; its internal K every node of the tree,
    // those of level 0 (whose children are the symbol nodes) included.
    void treeNode(std::uint64_t address, const std::vector<std::uint8_t>& heap, int levelsLeft, int depth) {
        const TreeNode node = treeNodeAt(address, 0, lengthSize_, 2 * std::uint64_t(internalK_), levelsLeft, "group B-tree",
                                         "bad group B-tree node");
        const std::uint64_t step = std::uint64_t(lengthSize_) + offsetSize_;
        for (std::uint64_t i = 0; i < node.entries; ++i) {
            const std::uint64_t child = offset(&node.body[i * step + lengthSize_]);
            if (node.level > 0)
                treeNode(child, heap, node.level, depth);
            else
                symbolNode(child, heap, depth);
        }
    }

    // HDF5 finds a chunk by comparing its place with the keys, lexicographically by dimension
    // (the element's byte offset last), as the chunks' places in elements: a key off that order
    // or off the dataset hides chunks, which HDF5 then reads as zeros. What HDF5 writes holds
    // every key on the chunk grid, keys increasing in the order the walk meets them (a node's
    // key no less than those of the nodes before it, a chunk's more than the chunk's before
    // it), and a key before a child within the dataset's extent, of element offset 0 (HDF5
    // drops the chunks a shrinking dataset no longer reaches). A node's final key stands after
    // its last chunk, where a chunk ends or a chunk since dropped began: within the dataset's
    // maximum extent on the chunk grid, of element offset 0 or the element's size.
    struct ChunkKeys {
        std::vector<std::uint64_t> last, lastChunk;  // empty, below every key, before the first
    };

    // A chunked dataset of the original format indexes its chunks in a version 1 B-tree whose
    // keys give a chunk's stored size (4 bytes), filter mask (4) and place (8 bytes for each
    // dimension and the element size). HDF5 1.10 reads a node at whatever address a parent
    // gives, and copies an unfiltered chunk by its own size out of a buffer of its key's: the
    // walk holds every child to the file and every such key to its chunk's bytes.
    void chunkTreeNode(std::uint64_t address, const DatasetFacts& dataset, int levelsLeft, ChunkKeys& seen) {
        const std::uint64_t keyBytes = 8 + 8 * std::uint64_t(dataset.chunk->size());
        const TreeNode node = treeNodeAt(address, 1, keyBytes, 2 * std::uint64_t(chunkK_), levelsLeft, "chunk B-tree",
                                         "a chunk B-tree node of more entries than a node holds");
        const std::uint64_t step = keyBytes + offsetSize_;
        for (std::uint64_t i = 0; i < node.entries; ++i) {
            const std::uint8_t* key = &node.body[i * step];
            childChunkKey(chunkKeyOffsets(key, dataset), node.level == 0, dataset, seen);
            const std::uint64_t child = offset(key + keyBytes);
            if (node.level == 0) {
                storedChunk(child, le(key, 4), dataset);
                continue;
            }
            if (child == undefinedAddress() || child >= size()) damaged("a chunk B-tree node whose child is past the end of the file");
            chunkTreeNode(child, dataset, node.level, seen);
        }
        finalChunkKey(chunkKeyOffsets(&node.body[node.entries * step], dataset), dataset, seen);
    }

    std::vector<std::uint64_t> chunkKeyOffsets(const std::uint8_t* key, const DatasetFacts& dataset) const {
        std::vector<std::uint64_t> offsets(dataset.chunk->size());
        for (std::size_t d = 0; d < offsets.size(); ++d) {
            offsets[d] = le(key + 8 + 8 * d, 8);
            if (offsets[d] % (*dataset.chunk)[d]) damaged("a chunk B-tree key whose chunk offset is not on the dataset's chunk grid");
        }
        return offsets;
    }

    void childChunkKey(const std::vector<std::uint64_t>& key, bool ofChunk, const DatasetFacts& dataset, ChunkKeys& seen) const {
        if (!dataset.hasSpace) return;  // HDF5 opens no dataset without its dataspace
        for (std::size_t d = 0; d + 1 < key.size(); ++d)
            if (key[d] >= dataset.space.dims[d]) chunkKeyPastExtent();
        if (key.back() != 0) chunkKeyPastExtent();
        if (key < seen.last || (ofChunk && key <= seen.lastChunk)) chunkKeyOutOfOrder();
        seen.last = key;
        if (ofChunk) seen.lastChunk = key;
    }

    void finalChunkKey(const std::vector<std::uint64_t>& key, const DatasetFacts& dataset, const ChunkKeys& seen) const {
        if (!dataset.hasSpace) return;
        const std::vector<std::uint64_t>& chunk = *dataset.chunk;
        for (std::size_t d = 0; d + 1 < key.size(); ++d) {
            const std::uint64_t maximum = dataset.space.maxDims[d];
            const std::uint64_t chunksAlong = maximum / chunk[d] + (maximum % chunk[d] != 0);
            if (maximum != kUndefined && key[d] / chunk[d] > chunksAlong) chunkKeyPastExtent();
        }
        if (key.back() > chunk.back()) chunkKeyPastExtent();
        if (key <= seen.last) chunkKeyOutOfOrder();
    }

    [[noreturn]] void chunkKeyPastExtent() const { damaged("a chunk B-tree key whose chunk offset is past the dataset's extent"); }
    [[noreturn]] void chunkKeyOutOfOrder() const { damaged("a chunk B-tree key whose chunk offset is out of order"); }

    void storedChunk(std::uint64_t address, std::uint64_t storedBytes, const DatasetFacts& dataset) {
        if (address == undefinedAddress() || address > size() || storedBytes > size() - address) damaged("a chunk past the end of the file");
        std::uint64_t chunkBytes = 1;
        for (const std::uint64_t d : *dataset.chunk) chunkBytes *= d;  // checkChunk bounds it
        if (!dataset.laterChunks.filtered.value_or(true) && storedBytes != chunkBytes)
            damaged("a chunk stored uncompressed in other than its " + std::to_string(chunkBytes) + " bytes");
    }

    void symbolNode(std::uint64_t address, const std::vector<std::uint8_t>& heap, int depth) {
        if (!treeNodes_.insert(address).second) damaged("a symbol node reached twice");
        const auto head = at(address, 8);
        if (std::memcmp(head.data(), "SNOD", 4) != 0 || head[4] != 1) damaged("bad symbol node");
        const std::uint64_t count = le(&head[6], 2);
        if (count > 2 * std::uint64_t(leafK_)) damaged("bad symbol node");
        const auto entries = at(address + 8, count * entrySize());
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = &entries[i * entrySize()];
            if (!inHeap(heap, length(entry))) damaged("a link name outside its heap");
            symbolEntry(entry, &heap, depth + 1);
        }
    }

    const int fd_;
    const std::uint64_t fileSize_;
    std::uint64_t base_ = 0;
    int offsetSize_ = 8, lengthSize_ = 8, leafK_ = 4, internalK_ = 16, chunkK_ = 32;
    bool sharedMessages_ = false;
    std::set<std::uint64_t> objects_, groups_, treeNodes_;
    std::map<std::uint64_t, std::map<std::uint64_t, std::uint64_t>> heapObjects_;  // sizes by collection and index
    Btree2Walk trees_{*this};  // of the dense storage and of the chunk indexes
    DenseStorageCheck dense_{*this, trees_};
};

}  // namespace

void Hdf5Metadata::damaged(const std::string& what) const { fail(path_, format_, "damaged HDF5 structure (" + what + ")"); }

void Hdf5Metadata::signature(const std::vector<std::uint8_t>& bytes, const char* expected, const std::string& what) const {
    if (std::memcmp(bytes.data(), expected, 4) != 0 || bytes[4] != 0) damaged("bad " + what);
}

void Hdf5Metadata::checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksumAt, const std::string& what) const {
    if (le(&bytes[checksumAt], 4) != hdf5Checksum(bytes.data(), checksumAt)) damaged(what + " whose checksum does not match");
}

void checkHdf5Structure(const SourceFile& file) { Walk(file).run(); }

std::uint32_t hdf5Checksum(const std::uint8_t* k, std::size_t length) {
    const auto rotate = [](std::uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); };
    const auto word = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(le(p, 4)); };
    std::uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(length);
    for (; length > 12; length -= 12, k += 12) {
        a += word(k), b += word(k + 4), c += word(k + 8);
        a -= c, a ^= rotate(c, 4), c += b;
        b -= a, b ^= rotate(a, 6), a += c;
        c -= b, c ^= rotate(b, 8), b += a;
        a -= c, a ^= rotate(c, 16), c += b;
        b -= a, b ^= rotate(a, 19), a += c;
        c -= b, c ^= rotate(b, 4), b += a;
    }
    if (length == 0) return c;
    std::uint8_t tail[12] = {};
    std::memcpy(tail, k, length);
    a += word(tail), b += word(tail + 4), c += word(tail + 8);
    c ^= b, c -= rotate(b, 14);
    a ^= c, a -= rotate(c, 11);
    b ^= a, b -= rotate(a, 25);
    c ^= b, c -= rotate(b, 16);
    a ^= c, a -= rotate(c, 4);
    b ^= a, b -= rotate(a, 14);
    c ^= b, c -= rotate(b, 24);
    return c;
}

}  // namespace quorix::FileIO::detail
