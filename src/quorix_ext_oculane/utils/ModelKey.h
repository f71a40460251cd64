#pragma once
// The key the package's model files are enciphered with. The headless service and the layer
// view both open model files, so both take the key from here.

#include <string>

namespace oculane::fardelix {

// "model_key" of the package's extension.json when it holds a non-empty text, else the
// built-in default.
std::string model_key(const std::string& package_root);

}  // namespace oculane::fardelix
