// The device-model file config/DeviceModel.xml, through every reader the
// programs use (the file is the user's to edit, and devices teach it names).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "common/DeviceModelCatalog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDeviceModelCatalog& catalog = CDeviceModelCatalog::Instance();
    catalog.SetPath(fuzz::WriteScratch(data, size, ".xml"));
    catalog.ModelValues();
    catalog.DeviceTypes();
    catalog.DeviceTypesInFileOrder();
    catalog.ModelsByType();
    catalog.ModelFromFirmware("116.30.1.5");
    // The same bytes as a name a device reports.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CDeviceModelCatalog::IsLearnableName(text);
    CDeviceModelCatalog::FirmwarePrefix(text);
    return 0;
}
