#pragma once
// What loading checks before it takes new data, and the names saving proposes: plain
// functions, so the window's rules can be tested without a window.
#include <QString>

#include <optional>

#include "HostValue.h"
#include "NdArray.h"
#include "ReaderDispatch.h"

namespace oculane::window {

// A volume a reader or custom loader gave: none stays none; anything but a 3-D array is refused
// with a std::runtime_error naming the kind ("OCT", "OCTA").
NdArray checkedVolume(const HostValue& value, const QString& kind);
// A custom loader's segmentation: none or a curve record; anything else is refused.
HostValue checkedLoaderCurve(const HostValue& value);

// Why an OCTA volume cannot go with the OCT volume (their shapes differ), or nothing.
std::optional<QString> octaMismatch(const Shape& oct, const Shape& octa);
// Why a curve record does not fit a (frames, rows, cols) volume: its "volume_size" must be
// the volume's shape after the record's own permute. Nothing when it fits.
std::optional<QString> curveMismatch(const CurveRecord& record, const Shape& volume);
// Why the view cannot show a record: the en-face image is drawn from the boundary `slabKey`,
// which the record must hold. Nothing when it does.
std::optional<QString> unshownSlabBoundary(const CurveRecord& record, const std::string& slabKey);
// Why the built-in `reader` of a `kind` ("OCT", "OCTA", "Segmentation") cannot be called for
// the named `path`: "no such file", "not a regular file", or an ending it does not take
// (containers are pointed to the grouped-data dialog). Nothing when the reader can be called.
std::optional<QString> unreadableFile(const QString& path, HostReader reader, const QString& kind);
// "`kind` file `path` could not be read (`failure`): not loaded". The path appears once: a
// reason that repeats it names the file only.
QString unreadFile(const QString& kind, const QString& path, const std::optional<QString>& failure);

// The save dialog's proposed name: the OCT field's file name without its extension, else the
// OCTA field's, followed by "_seg"; "segmentation_data" when both fields are empty.
QString proposedSaveName(const QString& octField, const QString& octaField);

// The chosen save path after the file-type rule: unchanged when it ends in ".qvz", with
// ".qvz" appended when the chosen filter begins with "QVZ Files", else nothing ("Invalid
// file type").
std::optional<QString> qvzSavePath(const QString& chosen, const QString& filter);

}  // namespace oculane::window
