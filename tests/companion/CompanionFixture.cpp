/*
 * Prepares a store for the companion tests. SetUp runs the base store setup, builds the schema,
 * points the device-model catalogue singleton at the shipped DeviceModel.xml and adds one root
 * node per device type in file order. TearDown clears that path before the base teardown.
 * MakeGroup finds or creates the primary node, leaf node and group in turn, so repeated calls
 * reuse existing rows. AddItem copies the group's catalogue ID, ID and type into the new item.
 */
#include "CompanionFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/DeviceModelCatalog.h"
#include "store/Catalog.h"

void CompanionTest::SetUp() {
    StoreTest::SetUp();
    BuildSchema();
    CDeviceModelCatalog::Instance().SetPath(SourceDir() + "/resources/config/DeviceModel.xml");
    // value_or(0) turns a failed insert into 0, so a missing root fails the assertion and ends
    // SetUp early.
    for (const auto& [name, type] : CDeviceModelCatalog::Instance().DeviceTypesInFileOrder())
        ASSERT_GT(CompanionCatalog::AddNode(name, 0, 0, type).value_or(0), 0);
}

void CompanionTest::TearDown() {
    // Clears the catalogue singleton's path, so it does not keep this test's file into the next
    // test.
    CDeviceModelCatalog::Instance().SetPath("");
    StoreTest::TearDown();
}

int CompanionTest::RootOf(int type) const { return CompanionCatalog::GetRootId(type).value_or(-1); }

void CompanionTest::Python(const std::string& script, std::string* out) {
    const std::string file = Home() + "/script.py";
    std::ofstream(file) << script;
    const int rc = RunShell("/usr/bin/python3 " + file, out);
    ASSERT_EQ(rc, 0) << script;
}

int CompanionTest::MakeGroup(int type, const std::string& primary, const std::string& leaf, const std::string& group,
                             int* leafId) {
    namespace nodes = CompanionCatalog;
    int p = nodes::FindChildNode(primary, RootOf(type)).value_or(-1);
    if (p < 0) p = nodes::AddNode(primary, RootOf(type), 0, type).value();
    int l = nodes::FindChildNode(leaf, p).value_or(-1);
    if (l < 0) l = nodes::AddNode(leaf, p, 1, type).value();
    if (leafId) *leafId = l;
    int g = CGroupControl::FindGroup(group, l).value_or(-1);
    // A missing group (-1) or an ID of 0 falls through to AddGroup; value() throws if that insert
    // gives nothing.
    return g > 0 ? g : CGroupControl::AddGroup(group, l, type).value();
}

int CompanionTest::AddItem(int group, const std::string& name, int kind, const std::string& cmd1,
                           const std::string& value, int position) {
    GroupRecord g = CGroupControl::GetGroup(group).value();
    ItemRecord r;
    r.Name = name;
    r.CatalogID = g.CatalogID;
    r.GroupID = g.ID;
    r.Type = g.Type;
    r.ItemType = kind;
    r.ItemCmd1 = cmd1;
    r.ItemValue = value;
    return CompanionItems::AddItem(&r, position).value();
}
