/*
 * Turns the program's device-model catalogue into the type list the device lists filter by, and
 * derives type numbers and model names from any IDeviceCatalog. The catalogue that
 * FileDeviceCatalog hands out reads CDeviceModelCatalog again on each Types() call. Each helper
 * calls Types() once and works on that copy.
 */
#include "operations/workflow/DeviceCatalog.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/DeviceModelCatalog.h"

namespace {

// Reads through the program's catalogue reader, which serialises reads with
// the control core's writes of new models.
class CFileDeviceCatalog : public IDeviceCatalog {
public:
    std::vector<DeviceTypeEntry> Types() override {
        CDeviceModelCatalog& catalog = CDeviceModelCatalog::Instance();
        const auto types = catalog.DeviceTypes();
        const auto models = catalog.ModelsByType();
        std::vector<DeviceTypeEntry> out;
        // Types keep the order DeviceTypes gives them; a type with no entry in ModelsByType still
        // appears, with no models.
        for (const auto& [name, number] : types) {
            DeviceTypeEntry entry{number, name, {}};
            if (auto it = models.find(name); it != models.end())
                for (const auto& [model, value] : it->second) entry.models.push_back(model);
            out.push_back(std::move(entry));
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<IDeviceCatalog> FileDeviceCatalog() { return std::make_shared<CFileDeviceCatalog>(); }

std::vector<int> AllTypeNumbers(IDeviceCatalog& catalog) {
    std::vector<int> out;
    for (const auto& t : catalog.Types()) out.push_back(t.type);
    return out;
}

std::vector<std::string> AllModelNames(IDeviceCatalog& catalog) {
    // The set sorts the names and merges a model listed under several types into one entry.
    std::set<std::string> names;
    for (const auto& t : catalog.Types()) names.insert(t.models.begin(), t.models.end());
    return {names.begin(), names.end()};
}

std::vector<std::string> ModelsOfTypes(IDeviceCatalog& catalog, const std::vector<int>& types) {
    std::set<std::string> names;
    for (const auto& t : catalog.Types()) {
        // Numbers not in the catalogue match nothing, so an empty or unknown types list gives an
        // empty result.
        if (std::find(types.begin(), types.end(), t.type) != types.end()) names.insert(t.models.begin(), t.models.end());
    }
    return {names.begin(), names.end()};
}
