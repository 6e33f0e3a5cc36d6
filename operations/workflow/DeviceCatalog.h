#pragma once
// The device types and models the lists filter by, from the device-model
// catalogue. An interface so that tests can hand the lists a fixed catalogue.
#include <memory>
#include <string>
#include <vector>

struct DeviceTypeEntry {
    int type = 0;
    std::string name;
    std::vector<std::string> models;  // sorted
};

class IDeviceCatalog {
public:
    virtual ~IDeviceCatalog() = default;
    // Catalogue order (by type name).
    virtual std::vector<DeviceTypeEntry> Types() = 0;
};

// The catalogue file of the program home, read anew at every call.
std::shared_ptr<IDeviceCatalog> FileDeviceCatalog();

// A fixed catalogue (tests, the command line when the file is missing).
class CFixedDeviceCatalog : public IDeviceCatalog {
public:
    explicit CFixedDeviceCatalog(std::vector<DeviceTypeEntry> types) : types_(std::move(types)) {}
    std::vector<DeviceTypeEntry> Types() override { return types_; }

private:
    std::vector<DeviceTypeEntry> types_;
};

// Every type number of the catalogue.
std::vector<int> AllTypeNumbers(IDeviceCatalog& catalog);
// All model names of all types, sorted, without repeats.
std::vector<std::string> AllModelNames(IDeviceCatalog& catalog);
// Model names listed under the given type numbers.
std::vector<std::string> ModelsOfTypes(IDeviceCatalog& catalog, const std::vector<int>& types);
