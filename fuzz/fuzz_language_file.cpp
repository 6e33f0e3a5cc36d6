// A language file (Language/<name>.txt) as the translator reads it.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "FuzzSupport.h"
#include "uikit/Translator.h"

// Switches the log file to errors only, so the malformed language files the fuzzer feeds do not
// grow the log with each run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogger();
    return 0;
}

// Loads the bytes as UTF-8 text into the process-wide translator, then looks up one key directly
// and one through the translate path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CTranslateManager* translator = CTranslateManager::GetInstance();
    translator->LoadFromText(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    translator->GetText(QStringLiteral("OK"));
    translator->translate("MainWnd", "Cancel");
    return 0;
}
