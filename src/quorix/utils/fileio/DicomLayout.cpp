/*
 * Checks that a DICOM file's bytes can be walked element by element from the DICM prefix at offset
 * 128 to the file's end, without interpreting any value except the transfer syntax. run reads the
 * group 0x0002 meta elements in explicit VR little endian and uses the transfer syntax to choose
 * explicit or implicit VR for the data set. walk then recurses through item, value and fragments
 * into sequences, items and encapsulated pixel data. Each defined length bounds the walk of the
 * content inside it. Every failure throws FileFormatError with the text that describe builds from
 * the path and the reason.
 */
#include "DicomLayout.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "FileIO.h"

namespace quorix::FileIO {

namespace {

// run must come before any other member, since it sets size_ and explicit_, which every read and
// element parse depends on.
class LayoutCheck {
public:
    // The stream is opened here, but a failure to open is only reported when run checks it.
    LayoutCheck(const std::string& path, const std::string& name, std::string (*describe)(const std::string&, const std::string&))
        : path_(path), name_(name), describe_(describe), in_(name, std::ios::binary) {}

    void run() {
        std::error_code ec;
        // The error_code overload turns a missing or unreadable file into a refusal instead of an
        // exception from the filesystem library.
        size_ = std::filesystem::file_size(name_, ec);
        if (ec || !in_) refuse(ec ? ec.message() : "cannot open the file");
        char magic[4] = {};
        // Requiring at least 132 bytes means the 128-byte preamble and the four prefix bytes are
        // present before they are read.
        if (size_ < 132 || !in_.seekg(128) || !in_.read(magic, 4) || std::string_view(magic, 4) != "DICM")
            refuse("not a DICOM file (no DICM prefix)");
        std::uint64_t pos = 132;
        // The file meta information is always explicit VR little endian.
        std::string syntax;
        // The meta elements are parsed as explicit VR whatever the data set uses, and they end at
        // the first element outside group 0x0002.
        while (pos < size_ && peekGroup(pos) == 0x0002) {
            const Element e = element(pos, size_, true);
            if (e.tag == 0x00020010) syntax = text(e);
            pos = e.end;
        }
        while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
        if (syntax.empty()) refuse("no transfer syntax in the file meta information");
        if (pos >= size_) refuse("no data set after the file meta information");
        if (syntax == "1.2.840.10008.1.2.1.99" || syntax == "1.2.840.10008.1.2.2")
            refuse("unsupported transfer syntax " + syntax);
        // Only the implicit VR little endian syntax clears explicit_; every other accepted syntax,
        // including encapsulated ones, is parsed with explicit VRs.
        explicit_ = syntax != "1.2.840.10008.1.2";
        walk(pos, size_, 0);
    }

private:
    struct Element {
        std::uint32_t tag;
        std::string vr;
        std::uint64_t valueStart;
        std::uint32_t length;  // 0xffffffff: undefined
        std::uint64_t end;     // for an undefined length: where its content begins
    };
    static constexpr std::uint32_t kUndefined = 0xffffffffu;
    static constexpr int kMaxDepth = 32;

    [[noreturn]] void refuse(const std::string& why) { throw FileFormatError(describe_(path_, why)); }

    void readAt(std::uint64_t pos, char* out, std::size_t n) {
        // The size check comes first, so a position beyond the file is refused without relying on
        // seekg to fail there.
        if (pos + n > size_ || !in_.seekg(static_cast<std::streamoff>(pos)) || !in_.read(out, static_cast<std::streamsize>(n)))
            refuse("the file is cut short");
    }
    std::uint32_t le(const char* p, int n) {
        std::uint32_t v = 0;
        // Bytes are little endian: for n = 2 the bytes 10 00 give 0x0010.
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
        return v;
    }
    std::uint16_t peekGroup(std::uint64_t pos) {
        char b[2];
        readAt(pos, b, 2);
        return static_cast<std::uint16_t>(le(b, 2));
    }
    std::string text(const Element& e) {
        // An undefined or longer-than-256 length is refused before the length sizes the string.
        if (e.length == kUndefined || e.length > 256) refuse("malformed transfer syntax");
        std::string t(e.length, '\0');
        readAt(e.valueStart, t.data(), t.size());
        return t;
    }

    Element element(std::uint64_t pos, std::uint64_t bound, bool explicitVr) {
        char head[12];
        if (pos + 8 > bound) refuse("the file is cut short inside an element header");
        readAt(pos, head, 8);
        // Group and element form one tag: bytes 02 00 10 00 give 0x00020010.
        Element e{(le(head, 2) << 16) | le(head + 2, 2), {}, 0, 0, 0};
        // Item and delimiter tags carry no VR even in explicit syntax, so their 4-byte length sits
        // at offset 4.
        const bool delimiter = (e.tag >> 16) == 0xfffe;
        if (delimiter || !explicitVr) {
            e.length = le(head + 4, 4);
            e.valueStart = pos + 8;
        } else {
            e.vr.assign(head + 4, 2);
            static const std::string_view longForm[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                        "SV", "UC", "UN", "UR", "UT", "UV"};
            static const std::string_view shortForm[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD",
                                                         "IS", "LO", "LT", "PN", "SH", "SL", "SS", "ST", "TM",
                                                         "UI", "UL", "US"};
            // Long-form VRs have two reserved bytes and then a 4-byte length, so their value
            // starts at pos + 12; short forms keep a 2-byte length at offset 6.
            if (std::find(std::begin(longForm), std::end(longForm), e.vr) != std::end(longForm)) {
                if (pos + 12 > bound) refuse("the file is cut short inside an element header");
                readAt(pos + 8, head + 8, 4);
                e.length = le(head + 8, 4);
                e.valueStart = pos + 12;
            } else if (std::find(std::begin(shortForm), std::end(shortForm), e.vr) != std::end(shortForm)) {
                e.length = le(head + 6, 2);
                e.valueStart = pos + 8;
            } else {
                refuse("unknown value representation in an element header");
            }
        }
        if (e.length == kUndefined) {
            // For an undefined length, end points at the content, which callers walk until the
            // matching delimiter.
            e.end = e.valueStart;
        } else {
            e.end = e.valueStart + e.length;
            if (e.end > bound) refuse("a value runs past the end of its file or sequence");
        }
        return e;
    }

    // Elements from `pos` up to `bound`, or up to `delimiter` when one is given; returns the
    // position after the last one read.
    std::uint64_t walk(std::uint64_t pos, std::uint64_t bound, int depth, std::uint32_t delimiter = 0) {
        // The depth cap bounds the recursion between walk, item and value on nested sequences.
        if (depth > kMaxDepth) refuse("sequences nested too deeply");
        while (pos < bound) {
            const Element e = element(pos, bound, explicit_);
            // The expected delimiter is matched before the stray-delimiter check, so it ends this
            // level instead of being refused.
            if (delimiter && e.tag == delimiter) return e.end;
            if ((e.tag >> 16) == 0xfffe && e.tag != 0xfffee000) refuse("a stray delimiter");
            pos = e.tag == 0xfffee000 ? item(e, bound, depth) : value(e, bound, depth);
        }
        if (delimiter) refuse("the file is cut short inside a sequence");
        return pos;
    }

    std::uint64_t item(const Element& e, std::uint64_t bound, int depth) {
        if (e.length == kUndefined) return walk(e.end, bound, depth + 1, 0xfffee00d);
        // A defined-length item is walked only within its own bounds, and the walk resumes at its
        // end.
        walk(e.valueStart, e.end, depth + 1);
        return e.end;
    }

    std::uint64_t value(const Element& e, std::uint64_t bound, int depth) {
        // Without a VR, an undefined length or a leading item tag is what marks a sequence; UN
        // with an undefined length is also walked as one.
        const bool sequence = e.vr == "SQ" || ((e.vr.empty() || e.vr == "UN") && e.length == kUndefined) ||
                              (e.vr.empty() && startsWithItem(e));
        // Pixel data is tested before the sequence rules, since otherwise its undefined length
        // would either be refused or be walked as a sequence of elements.
        if (e.tag == 0x7fe00010 && e.length == kUndefined) return fragments(e.end, bound);
        if (!sequence) {
            if (e.length == kUndefined) refuse("an undefined length outside a sequence");
            return e.end;
        }
        if (e.length == kUndefined) return walk(e.end, bound, depth + 1, 0xfffee0dd);
        walk(e.valueStart, e.end, depth + 1);
        return e.end;
    }

    // Without explicit VRs a sequence of defined length shows only by the item it begins with.
    bool startsWithItem(const Element& e) {
        // A value shorter than 8 bytes cannot hold an item header.
        if (e.length == kUndefined || e.length < 8) return false;
        char b[4];
        readAt(e.valueStart, b, 4);
        return le(b, 2) == 0xfffe && le(b + 2, 2) == 0xe000;
    }

    // Encapsulated pixel data: items of bytes up to the sequence delimiter.
    std::uint64_t fragments(std::uint64_t pos, std::uint64_t bound) {
        for (;;) {
            // Fragment items and the delimiter are always read without a VR; each fragment must
            // have a defined length and is skipped whole.
            const Element e = element(pos, bound, false);
            if (e.tag == 0xfffee0dd) return e.end;
            if (e.tag != 0xfffee000 || e.length == kUndefined) refuse("malformed encapsulated pixel data");
            pos = e.end;
        }
    }

    // These are references to the caller's strings, valid because check_dicom_layout uses the
    // object only within its own call.
    const std::string& path_;
    const std::string& name_;
    std::string (*describe_)(const std::string&, const std::string&);
    std::ifstream in_;
    std::uint64_t size_ = 0;
    bool explicit_ = true;
};

}  // namespace

void check_dicom_layout(const std::string& path, const std::string& name,
                        std::string (*describe)(const std::string&, const std::string&)) {
    LayoutCheck(path, name, describe).run();
}

}  // namespace quorix::FileIO
