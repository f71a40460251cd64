#pragma once
// Model provisioning: makes the full layer-segmentation model file available, from chunks
// shipped in the package, the per-user cache or a download.

#include <optional>
#include <string>

namespace oculane::fardelix {

// Path of the verified model file, preparing it first when needed; nothing when it cannot
// be made ready.
std::optional<std::string> get_model_file_path();
// Prepares the model from local chunks only; true when the model file is ready.
bool ensure_model_ready();
// True when the package itself holds every chunk the metadata lists.
bool has_bundled_chunks();

}  // namespace oculane::fardelix
