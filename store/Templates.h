#pragma once
// AutoP templates (manual and catalogue) and imported configuration files.
// Texts are bound as parameters: stored and read unchanged.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "store/Catalog.h"

enum TemplateKind { kTemplateCatalogue = 0, kTemplateManual = 1 };

struct TemplateRecord {
    uint32_t ID = 0;
    std::string Name;
    std::string AutoP;  // for a catalogue template: computed from the catalogue
    std::string CreateTime;
};

struct TemplateItemRecord {
    uint32_t ID = 0;
    uint32_t TemplateID = 0;
    uint32_t ItemInfoID = 0;
    std::string Value;
    ItemRecord Item;  // the catalogue item it refers to (texts unescaped)
};

struct ImportFileRecord {
    uint32_t ID = 0;
    std::string Name;
    std::string URL;
    std::string Path;
    std::string CreateTime;
};

class TemplateTable {
public:
    static TemplateTable& Instance();

    // Manual templates.
    int AddManualTemplate(const std::string& name, const std::string& text);  // 1 or 0
    bool ManualTemplateNameExists(const std::string& name);
    bool DeleteManualTemplate(uint32_t id);
    bool UpdateManualTemplate(uint32_t id, const std::string& name, const std::string& text);
    bool GetManualTemplate(uint32_t id, TemplateRecord* record);
    std::vector<TemplateRecord> ListManualTemplates();

    // Catalogue templates (changes are one transaction each).
    bool AddUITemplate(const std::string& name, std::vector<TemplateItemRecord> items);
    bool UpdateUITemplate(uint32_t id, const std::string& name,
                          std::vector<TemplateItemRecord> items);
    bool DeleteUITemplate(uint32_t id);
    bool UITemplateNameExists(const std::string& name);
    bool GetUITemplate(uint32_t id, TemplateRecord* record);
    std::vector<TemplateRecord> ListUITemplates();  // newest first
    std::vector<TemplateItemRecord> ListUITemplateItems(uint32_t id);

    // Every distinct non-empty stored value that names a TFTP URL.
    std::set<std::string> ListStoredTftpValues();
};

class CImportFileControl {
public:
    static CImportFileControl& Instance();
    uint32_t AddImportFile(const ImportFileRecord& record);  // the new ID
    std::vector<ImportFileRecord> ListImportFiles(unsigned offset, unsigned limit);  // newest first
    int CountImportFiles();
    int DeleteImportFile(int id);
};
