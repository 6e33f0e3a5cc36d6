#pragma once
// A store with the shipped schema, the shipped device-model file and one root
// per model type (Door 0, Indoor 2, Video Phone 3, Access Control 50).
#include <string>

#include "../store/StoreFixture.h"

class CompanionTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;
    int RootOf(int type) const;
    // Runs a Python script under /usr/bin/python3 (which has openpyxl); its
    // standard output in *out. Fails the test when the script fails.
    void Python(const std::string& script, std::string* out = nullptr);
    // Builds root/primary/leaf/group and gives the group's ID.
    int MakeGroup(int type, const std::string& primary, const std::string& leaf, const std::string& group,
                  int* leafId = nullptr);
    int AddItem(int group, const std::string& name, int kind, const std::string& cmd1,
                const std::string& value = "", int position = 0);
};
