#pragma once
// The device-model catalogue config/DeviceModel.xml: device types (name and
// number) and, per type, model names with the firmware prefix of each model.
// The control core names devices that report no model from it and teaches it
// the pairs devices report; the device lists fill their filters from it.
//
// The parsed file is kept in memory and read again only when the file
// changed (another file, size or modification time). Reads and the read-modify-write of
// LearnModel are serialised within the process, and the file is replaced by
// writing a temporary file and renaming it, so no process ever reads half a
// file.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CDeviceModelCatalog {
public:
    static CDeviceModelCatalog& Instance();

    // The file in use: ProgramPath("config/DeviceModel.xml") unless set.
    std::string Path();
    // A new path starts a new run (pending pairs go to the old one first).
    void SetPath(const std::string& path);

    // The firmware prefix: the text before the first "."; empty when there is
    // no "." or it is the first character.
    static std::string FirmwarePrefix(std::string_view firmware);

    // The name of the first model (document order) whose value equals the
    // firmware's prefix exactly; empty when none does or the file is unusable.
    std::string ModelFromFirmware(std::string_view firmware);
    // Appends the model/prefix pair under every DeviceType whose type text is
    // `typeText`, unless that type already lists the same pair (then nothing
    // is written). Any empty argument, or one that is not a learnable name:
    // nothing. At most kMaxLearntPerRun pairs per path, and none once the file
    // lists kMaxLearntModels models in all; the file is written at
    // most once per second (readers of this process see pending pairs at once,
    // Flush writes them).
    void LearnModel(std::string_view typeText, std::string_view model, std::string_view prefix);
    // Writes pairs learnt since the last write.
    void Flush();
    // Valid UTF-8 of 1..kMaxModelNameChars characters, none of them a control,
    // invisible or direction-changing character.
    static bool IsLearnableName(std::string_view text);
    static constexpr size_t kMaxModelNameChars = 31;
    static constexpr unsigned kMaxLearntPerRun = 64;
    static constexpr unsigned kMaxLearntModels = 1024;

    // model name -> value, over all types.
    std::map<std::string, std::string> ModelValues();
    // type name -> type number.
    std::map<std::string, int> DeviceTypes();
    // Every DeviceType in file order: (name, number at the start of `type`,
    // 0 when it has none). The catalogue editor offers roots in this order.
    std::vector<std::pair<std::string, int>> DeviceTypesInFileOrder();
    // type name -> (model name -> value).
    std::map<std::string, std::map<std::string, std::string>> ModelsByType();

private:
    CDeviceModelCatalog() = default;
};

// Free forms used by the control core.
inline std::string ModelFromFirmware(std::string_view firmware) {
    return CDeviceModelCatalog::Instance().ModelFromFirmware(firmware);
}
inline void LearnModel(std::string_view typeText, std::string_view model, std::string_view prefix) {
    CDeviceModelCatalog::Instance().LearnModel(typeText, model, prefix);
}
