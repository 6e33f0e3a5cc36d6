#include "operations/workflow/DeviceCatalog.h"

#include <tinyxml2.h>

#include <algorithm>
#include <map>
#include <set>

#include "shell/common/Utilities.h"

namespace {

class CFileDeviceCatalog : public IDeviceCatalog {
public:
    std::vector<DeviceTypeEntry> Types() override {
        // name -> entry; a name listed twice: the later one wins.
        std::map<std::string, DeviceTypeEntry> byName;
        tinyxml2::XMLDocument doc;
        std::string text = ReadTextFile(ProgramPath("config/DeviceModel.xml"));
        if (text.empty() || doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return {};
        const tinyxml2::XMLElement* root = doc.RootElement();
        if (!root) return {};
        for (auto* t = root->FirstChildElement("DeviceType"); t; t = t->NextSiblingElement("DeviceType")) {
            const char* name = t->Attribute("name");
            const char* type = t->Attribute("type");
            if (!name || !*name || !type || !*type) continue;
            DeviceTypeEntry& entry = byName[name];
            entry.name = name;
            entry.type = TextToInt(type);
            std::set<std::string> models(entry.models.begin(), entry.models.end());
            for (auto* m = t->FirstChildElement("DeviceModel"); m; m = m->NextSiblingElement("DeviceModel")) {
                const char* mn = m->Attribute("name");
                const char* mv = m->Attribute("value");
                if (mn && *mn && mv && *mv) models.insert(mn);
            }
            entry.models.assign(models.begin(), models.end());
        }
        std::vector<DeviceTypeEntry> out;
        for (auto& [name, entry] : byName) out.push_back(std::move(entry));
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
    std::set<std::string> names;
    for (const auto& t : catalog.Types()) names.insert(t.models.begin(), t.models.end());
    return {names.begin(), names.end()};
}

std::vector<std::string> ModelsOfTypes(IDeviceCatalog& catalog, const std::vector<int>& types) {
    std::set<std::string> names;
    for (const auto& t : catalog.Types()) {
        if (std::find(types.begin(), types.end(), t.type) != types.end()) names.insert(t.models.begin(), t.models.end());
    }
    return {names.begin(), names.end()};
}
