#pragma once
// DICOM fixtures written with GDCM: grey images (with or without a frame count) and curve
// records carried as an encapsulated JSON document; plus byte-level damage for the failure tests.

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include <QTemporaryDir>
#include <fstream>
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
