#include "fardelix.h"

// Provisioning is not built yet: no model file can be made ready.
namespace oculane::fardelix {

std::optional<std::string> get_model_file_path() { return std::nullopt; }
bool ensure_model_ready() { return false; }
bool has_bundled_chunks() { return false; }

}  // namespace oculane::fardelix
