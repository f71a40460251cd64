#pragma once
// DICOM fixtures written with GDCM: grey images (with or without a frame count, compressed
// frames one fragment each or cut into several) and curve records carried as an encapsulated
// JSON document; plus byte-level damage for the failure tests.

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace dicomfixtures {

// Writes `values` (frames x rows x cols, C order) as one image; `frames` 0 writes a plain 2-D
// image without a frame count.
// `syntax` other than native (explicit VR little endian) stores the pixel data compressed
// (encapsulated) as that transfer syntax does: RLE, JPEG 2000, ...
template <class T>
void writeImage(const std::string& path, unsigned rows, unsigned cols, unsigned frames, const std::vector<T>& values,
                gdcm::PixelFormat format, bool colour = false,
                gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian) {
    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    image.SetNumberOfDimensions(frames ? 3 : 2);
    image.SetDimension(0, cols);
    image.SetDimension(1, rows);
    if (frames) image.SetDimension(2, frames);
    if (colour) format.SetSamplesPerPixel(3);
    image.SetPixelFormat(format);
    image.SetPhotometricInterpretation(colour ? gdcm::PhotometricInterpretation::RGB
                                              : gdcm::PhotometricInterpretation::MONOCHROME2);
    image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetByteValue(reinterpret_cast<const char*>(values.data()), static_cast<uint32_t>(values.size() * sizeof(T)));
    image.SetDataElement(pixels);
    if (syntax != gdcm::TransferSyntax::ExplicitVRLittleEndian) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(syntax);
        change.SetInput(image);
        if (!change.Change()) throw std::runtime_error("cannot compress " + path);
        image = change.GetOutput();
    }
    writer.SetFileName(path.c_str());
    if (!writer.Write()) throw std::runtime_error("cannot write " + path);
}

// Rewrites the compressed image GDCM wrote at `path` with the pixel data's fragments that
// `fragmentsOf` makes of those GDCM wrote.
inline void replaceFragments(
    const std::string& path,
    const std::function<gdcm::SmartPointer<gdcm::SequenceOfFragments>(const gdcm::SequenceOfFragments&)>& fragmentsOf) {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read()) throw std::runtime_error("cannot read " + path);
    gdcm::DataSet& data = reader.GetFile().GetDataSet();
    gdcm::DataElement pixels = data.GetDataElement(gdcm::Tag(0x7fe0, 0x0010));
    const gdcm::SequenceOfFragments* written = pixels.GetSequenceOfFragments();
    if (!written) throw std::runtime_error("no encapsulated pixel data in " + path);
    pixels.SetValue(*fragmentsOf(*written));
    data.Replace(pixels);
    gdcm::Writer writer;
    writer.SetFile(reader.GetFile());
    writer.SetFileName(path.c_str());
    if (!writer.Write()) throw std::runtime_error("cannot write " + path);
}

inline std::string fragmentBytes(const gdcm::SequenceOfFragments& fragments, unsigned i) {
    const gdcm::ByteValue* bytes = fragments.GetFragment(i).GetByteValue();
    return {bytes->GetPointer(), bytes->GetLength()};
}

inline void addFragment(gdcm::SequenceOfFragments& fragments, const std::string& bytes) {
    gdcm::Fragment fragment;
    fragment.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    fragments.AddFragment(fragment);
}

// Rewrites the compressed multi-frame image GDCM wrote at `path`, one fragment per frame, with
// each frame's codestream cut into `pieces` fragments of even length, as a writer streaming a
// frame in parts does. Only the first `kept` frames are written. `table` fills in the Basic
// Offset Table: each frame's first fragment item, counted from the first item; its last offset
// moved by `lastMoved` bytes.
inline void cutFramesIntoFragments(const std::string& path, unsigned pieces, bool table, unsigned kept = ~0u, int lastMoved = 0) {
    replaceFragments(path, [&](const gdcm::SequenceOfFragments& frames) {
        gdcm::SmartPointer<gdcm::SequenceOfFragments> cut = new gdcm::SequenceOfFragments;
        std::vector<uint32_t> offsets;
        uint32_t item = 0;
        for (unsigned f = 0; f < std::min<std::size_t>(kept, frames.GetNumberOfFragments()); ++f) {
            const std::string codestream = fragmentBytes(frames, f);
            const std::size_t piece = codestream.size() / pieces & ~std::size_t{1};
            offsets.push_back(item);
            for (unsigned p = 0; p < pieces; ++p) {
                const std::string part = codestream.substr(p * piece, p + 1 < pieces ? piece : std::string::npos);
                addFragment(*cut, part);
                item += 8 + static_cast<uint32_t>(part.size());  // the item's tag and length, then its bytes
            }
        }
        offsets.back() += lastMoved;
        if (table)
            cut->GetTable().SetByteValue(reinterpret_cast<const char*>(offsets.data()), static_cast<uint32_t>(4 * offsets.size()));
        return cut;
    });
}

// Rewrites the compressed image GDCM wrote at `path`, one fragment per frame, with frame
// `frame`'s codestream changed by `change` (its length kept even).
inline void changeFrame(const std::string& path, unsigned frame, const std::function<void(std::string&)>& change) {
    replaceFragments(path, [&](const gdcm::SequenceOfFragments& frames) {
        gdcm::SmartPointer<gdcm::SequenceOfFragments> changed = new gdcm::SequenceOfFragments;
        for (unsigned f = 0; f < frames.GetNumberOfFragments(); ++f) {
            std::string codestream = fragmentBytes(frames, f);
            if (f == frame) change(codestream);
            if (codestream.size() % 2) throw std::runtime_error("a codestream of odd length");
            addFragment(*changed, codestream);
        }
        return changed;
    });
}

inline void putText(gdcm::DataSet& data, uint16_t group, uint16_t element, gdcm::VR vr, std::string value) {
    if (value.size() % 2) value += vr == gdcm::VR::UI ? '\0' : ' ';
    gdcm::DataElement e(gdcm::Tag(group, element));
    e.SetVR(vr);
    e.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
    data.Insert(e);
}

// An Encapsulated Document object whose document is `json` of MIME type `mime`.
inline void writeDocument(const std::string& path, std::string json, const std::string& mime = "application/json") {
    gdcm::Writer writer;
    gdcm::DataSet& data = writer.GetFile().GetDataSet();
    putText(data, 0x0008, 0x0016, gdcm::VR::UI, "1.2.840.10008.5.1.4.1.1.104.1");
    gdcm::UIDGenerator uids;
    putText(data, 0x0008, 0x0018, gdcm::VR::UI, uids.Generate());
    putText(data, 0x0042, 0x0012, gdcm::VR::LO, mime);
    if (json.size() % 2) json += ' ';
    gdcm::DataElement document(gdcm::Tag(0x0042, 0x0011));
    document.SetVR(gdcm::VR::OB);
    document.SetByteValue(json.data(), static_cast<uint32_t>(json.size()));
    data.Insert(document);
    writer.GetFile().GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    writer.SetFileName(path.c_str());
    if (!writer.Write()) throw std::runtime_error("cannot write " + path);
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `bytes` of a file in explicit VR little endian with the image attribute (0028,element), a US
// value, set to `value`: the header's word changed, the pixel data as written.
inline std::string withImageAttribute(std::string bytes, uint16_t element, uint16_t value) {
    const std::string head{'\x28', '\x00', static_cast<char>(element & 0xff), static_cast<char>(element >> 8), 'U', 'S', '\x02', '\x00'};
    const auto at = bytes.find(head);
    if (at == std::string::npos) throw std::runtime_error("no image attribute " + std::to_string(element));
    bytes[at + head.size()] = static_cast<char>(value & 0xff);
    bytes[at + head.size() + 1] = static_cast<char>(value >> 8);
    return bytes;
}

}  // namespace dicomfixtures
