#pragma once
// Small records that several parts of the system exchange.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HostValue.h"
#include "OrderedMap.h"

namespace oculane {

// One entry of the host's inference-device list; "CPUExecutionProvider" marks the CPU,
// whose device id is -1.
struct DeviceRecord {
    int device_id = -1;
    std::string name;
    std::string provider;
    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// A custom loader: reads the file at a path into a host value.
using LoaderFunction = std::function<HostValue(const std::string& path)>;
// Loader functions by module name, then function name, in the order the loader gave them.
using LoaderTable = OrderedMap<std::string, OrderedMap<std::string, LoaderFunction>>;

// Which loader serves one kind of data; module "default" means the built-in readers.
struct LoaderChoice {
    std::string module = "default";
    std::string function;
    friend bool operator==(const LoaderChoice&, const LoaderChoice&) = default;
};

struct LoaderSettings {
    std::string path;  // loader file or folder
    // Shared, not copied: the dialog and every record it hands out hold the same table. Null
    // when nothing was read.
    std::shared_ptr<const LoaderTable> loaded_functions;
    LoaderChoice oct_loader;
    LoaderChoice octa_loader;
    LoaderChoice seg_loader;
};

// What the grouped-data dialog picked from a container file.
struct GroupSelection {
    HostValue selected_oct_data;
    HostValue selected_octa_data;
    HostValue selected_seg_data;
};

}  // namespace oculane
