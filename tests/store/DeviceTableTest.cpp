// The Devices table: upsert by MAC, filtered pages, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "StoreFixture.h"
#include "common/Utilities.h"
#include "store/DeviceTable.h"
#include "store/Settings.h"

namespace {

// Fills only the fields these tests check; every other DeviceRecord field keeps its default.
// Firmware defaults to "1.0" and the description to empty.
DeviceRecord Dev(const std::string& mac, int type, const std::string& ip, const std::string& model,
                 const std::string& fw = "1.0", const std::string& desc = "") {
    DeviceRecord r;
    r.MAC = mac;
    r.Type = type;
    r.IPAddress = ip;
    r.DisplayName = model;
    r.Firmware = fw;
    r.DescInfo = desc;
    return r;
}

// Appends i as six uppercase hex digits to a fixed six-character prefix, giving 12 characters
// (Mac(26) gives "0C110500001A"). The 16-byte buffer holds those 12 and the terminator. Below
// 0x1000000 the text order of the MACs follows i, which the MAC-sorted pages below rely on.
std::string Mac(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0C1105%06X", i);
    return buf;
}

// Keeps the row order so a whole ordering can be checked with one comparison.
std::vector<std::string> Macs(const std::vector<DeviceRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.MAC);
    return out;
}

}  // namespace

class DeviceTableTest : public StoreTest {
protected:
    // The schema is built after the base setup, so each test starts from an empty Devices table.
    void SetUp() override {
        StoreTest::SetUp();
        BuildSchema();
    }
    // The table is a process-wide singleton, so every test and thread here shares one object.
    DeviceTable& T() { return DeviceTable::Instance(); }
    // The upsert the control core performs for each discover answer.
    void Discover(const DeviceRecord& r) {
        // A result below 1 covers both "not there" (0) and a failure (-1); a failure takes the add
        // path. An ASSERT here leaves only this helper, not the calling test.
        if (T().CountDevicesByMac(&r) < 1)
            ASSERT_EQ(T().AddDevice(&r), 0);
        else
            ASSERT_EQ(T().UpdateDevice(&r), 0);
    }
};

TEST_F(DeviceTableTest, UpsertKeepsOneRowPerMacAndItsDescription) {
    // A null record is answered with -1.
    EXPECT_EQ(T().CountDevicesByMac(nullptr), -1);
    DeviceRecord first = Dev("0C1105000001", 2, "10.0.0.5", "IT83", "1.0", "lobby");
    EXPECT_EQ(T().CountDevicesByMac(&first), 0);
    Discover(first);
    // The status is changed behind the table's back. After the second discover it reads 0: the
    // update writes neither this 3 nor the 7 given below. The new description is not written
    // either, while type, IP, model and firmware are.
    Exec("update Devices set Status=3");
    DeviceRecord again = Dev("0C1105000001", 0, "10.0.0.9", "R20", "2.0", "ignored");
    again.Status = 7;
    Discover(again);
    auto rows = T().ListAllDevices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].IPAddress, "10.0.0.9");
    EXPECT_EQ(rows[0].Type, 0);
    EXPECT_EQ(rows[0].DisplayName, "R20");
    EXPECT_EQ(rows[0].Firmware, "2.0");
    EXPECT_EQ(rows[0].DescInfo, "lobby");
    EXPECT_EQ(rows[0].Status, 0);
    // Upserting the same MAC must update this row in place, so its ID survives.
    int id = rows[0].ID;
    EXPECT_EQ(T().UpsertDevice(Dev("0C1105000001", 3, "10.0.0.10", "R20")), 0);
    EXPECT_EQ(T().UpsertDevice(Dev("0C1105000002", 3, "10.0.0.11", "R20")), 0);
    rows = T().ListAllDevices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ID, id);
    EXPECT_EQ(T().DeleteAllDevices(), 0);
    EXPECT_TRUE(T().ListAllDevices().empty());
    // reported_ collects the failures the store reports; the success path must add none.
    EXPECT_TRUE(reported_.empty());
}

TEST_F(DeviceTableTest, TextsWithQuotesAreStoredEscapedAndMatchedInTheirStoredForm) {
    // A text that would end an SQL literal: the MAC is counted in the escaped
    // form the update uses, so the device never becomes two rows.
    const std::string oddMac = "AB'CD&EF\"01";
    // The second discover omits the description, and the stored "it's" still survives it.
    Discover(Dev(oddMac, 2, "10.0.0.1", "O'Neil <X>", "v'1", "it's"));
    Discover(Dev(oddMac, 2, "10.0.0.2", "O'Neil <X>", "v'1"));
    EXPECT_EQ(Scalar("select count(*) from Devices"), 1);
    // Texts are stored HTML-escaped: ' becomes &#039;, < &lt;, > &gt;, & &amp; and " &quot;.
    EXPECT_EQ(ScalarText("select DisplayName from Devices"), "O&#039;Neil &lt;X&gt;");
    EXPECT_EQ(ScalarText("select MAC from Devices"), "AB&#039;CD&amp;EF&quot;01");
    // The arguments are the types, offset 0, count 0 (every row), the model given in raw form, an
    // empty search, status 4 (no status filter, as the cases below show), no sort column, and
    // ascending. The raw filter matches because it is escaped before the comparison.
    auto page = T().ListDevicesPage({2}, 0, 0, "O'Neil <X>", "", 4, "", true);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].DisplayName, "O'Neil <X>");
    EXPECT_EQ(page[0].MAC, oddMac);
    EXPECT_EQ(page[0].DescInfo, "it's");
    EXPECT_EQ(T().CountDevices({2}, "O'Neil <X>", "Neil <", 4), 1u);
    // ListAllDevices unescapes only the model and the description.
    auto all = T().ListAllDevices();
    EXPECT_EQ(all[0].DisplayName, "O'Neil <X>");
    // Firmware reaches callers of ListAllDevices still in its stored form.
    EXPECT_EQ(all[0].Firmware, "v&#039;1");
    // Search texts that try to change the command only ever match nothing.
    EXPECT_EQ(T().CountDevices({2}, "", "' OR 1=1 --", 4), 0u);
    EXPECT_EQ(T().ListDevices("x' OR '1'='1", "", "", true).size(), 0u);
    EXPECT_EQ(Scalar("select count(*) from Devices"), 1);
}

TEST_F(DeviceTableTest, FiltersCountAndPageAgree) {
    // 40 devices: types cycle 2,0,3,50; models M0..M3; statuses 0/1.
    const int types[] = {2, 0, 3, 50};
    for (int i = 0; i < 40; ++i) {
        Discover(Dev(Mac(i), types[i % 4], "10.0." + std::to_string(i / 10) + "." + std::to_string(i),
                     "M" + std::to_string(i % 4)));
    }
    // Picks ids 5, 10, … 40, that is 8 rows, matching the expected status-1 count of 8. The other
    // 32 rows stay at status 0.
    Exec("update Devices set Status=1 where ID % 5 = 0");
    struct Case {
        std::vector<int> types;
        std::string model, search;
        int status;
        unsigned expected;
    } cases[] = {
        {{}, "", "", 4, 0},
        {{2}, "", "", 4, 10},
        {{2, 0, 3}, "", "", 4, 30},
        {{2, 0, 3, 50}, "M1", "", 4, 10},
        {{2, 0, 3, 50}, "", "10.0.1.", 4, 10},
        {{2, 0, 3, 50}, "", "M3", 4, 10},  // a model name found by the count is on the pages too
        {{2, 0, 3, 50}, "", "0c1105", 4, 40},  // LIKE ignores ASCII case
        {{2, 0, 3, 50}, "", "", 1, 8},
        {{2, 0, 3, 50}, "", "", 0, 32},
        {{50}, "M2", "", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + "/" + c.search + "/" + std::to_string(c.status));
        EXPECT_EQ(T().CountDevices(c.types, c.model, c.search, c.status), c.expected);
        // A count of 0 at offset 0 returns the whole filtered set, so the page size must equal the
        // count.
        EXPECT_EQ(T().ListDevicesPage(c.types, 0, 0, c.model, c.search, c.status, "", true).size(), c.expected);
    }
}

TEST_F(DeviceTableTest, PagesOrderByStatusThenTheSortColumn) {
    for (int i = 0; i < 40; ++i) Discover(Dev(Mac(i), 2, "10.0.0." + std::to_string(100 + i), "M"));
    Exec("update Devices set Status=1 where MAC='" + Mac(39) + "'");
    // Status is sorted descending before the sort column, so the single status-1 row leads and the
    // rest follow in MAC order.
    auto all = T().ListDevicesPage({2}, 0, 0, "", "", 4, "MAC", true);
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(all[0].MAC, Mac(39));  // highest Status first
    EXPECT_EQ(all[1].MAC, Mac(0));
    // Offset 20 with count 10 must be the same slice as positions 20–29 of the full list.
    auto page = T().ListDevicesPage({2}, 20, 10, "", "", 4, "MAC", true);
    ASSERT_EQ(page.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(page[i].MAC, all[20 + i].MAC);
    auto desc = T().ListDevicesPage({2}, 0, 3, "", "", 100, "IPAddress", false);
    EXPECT_EQ(Macs(desc), (std::vector<std::string>{Mac(39), Mac(38), Mac(37)}));
    // No sort column with descending, or a sort "column" that is not one, is ignored.
    EXPECT_EQ(T().ListDevicesPage({2}, 0, 0, "", "", 4, "", false).size(), 40u);
    EXPECT_EQ(T().ListDevicesPage({2}, 0, 0, "", "", 4, "MAC; DELETE FROM Devices", true).size(), 40u);
    EXPECT_EQ(T().ListDevices("", "10.0.0.13", "Firmware", false).size(), 10u);
    // The row count is still 40, so the sort text at 157 deleted nothing.
    EXPECT_EQ(Scalar("select count(*) from Devices"), 40);
}

TEST_F(DeviceTableTest, TextsTooLongForTheirFieldReadBackEmpty) {
    std::string name127(127, 'n'), name128(128, 'n');
    Discover(Dev(Mac(1), 2, "10.0.0.1", name127));
    // A model of 128 characters and an IP of 32 read back empty. Firmware of 31 characters is
    // kept.
    Discover(Dev(Mac(2), 2, std::string(32, '9'), name128, std::string(31, 'f')));
    // Sorting by MAC puts Mac(1) first.
    auto rows = T().ListDevicesPage({2}, 0, 0, "", "", 4, "MAC", true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].DisplayName, name127);
    EXPECT_EQ(rows[1].DisplayName, "");
    EXPECT_EQ(rows[1].IPAddress, "");
    EXPECT_EQ(rows[1].Firmware, std::string(31, 'f'));
}

TEST_F(DeviceTableTest, FailuresAreReportedAndAnsweredWithMinusOne) {
    // Without the table, every statement fails.
    Exec("DROP TABLE Devices");
    DeviceRecord r = Dev(Mac(1), 2, "10.0.0.1", "M");
    EXPECT_EQ(T().AddDevice(&r), -1);
    EXPECT_EQ(T().UpdateDevice(&r), -1);
    EXPECT_EQ(T().CountDevicesByMac(&r), -1);
    EXPECT_EQ(T().DeleteAllDevices(), -1);
    EXPECT_EQ(T().UpsertDevice(r), -1);
    // Five calls produce five reports, each in the form "SQLITE_ERROR[code]: message".
    ASSERT_EQ(reported_.size(), 5u);
    EXPECT_EQ(reported_[0], "SQLITE_ERROR[1]: no such table: Devices");
    EXPECT_EQ(T().AddDevice(nullptr), -1);
    EXPECT_EQ(T().UpdateDevice(nullptr), -1);
    // The listing calls throw CppSQLite3Exception instead of answering -1.
    EXPECT_THROW(T().CountDevices({2}, "", "", 4), CppSQLite3Exception);
    EXPECT_THROW(T().ListAllDevices(), CppSQLite3Exception);
}

TEST_F(DeviceTableTest, TwoWritersOnTwoConnectionsLoseNothing) {
    // Two discovery threads answer for overlapping MACs while a reader pages.
    constexpr int kPerThread = 300;
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    auto writer = [&](int first) {
        for (int i = 0; i < kPerThread; ++i)
            if (DeviceTable::Instance().UpsertDevice(Dev(Mac(first + i), 2, "10.1.0.1", "W")) != 0) ++failures;
        // Each thread closes its own connection before it ends.
        CloseThreadDB();
    };
    std::thread reader([&] {
        while (!stop) DeviceTable::Instance().ListDevicesPage({2}, 0, 20, "", "", 4, "MAC", true);
        CloseThreadDB();
    });
    std::thread a(writer, 0), b(writer, kPerThread / 2);
    a.join();
    b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(Scalar("select count(*) from Devices"), kPerThread + kPerThread / 2);
    // Equal total and distinct counts show the overlapping upserts never made a MAC two rows.
    EXPECT_EQ(Scalar("select count(distinct MAC) from Devices"), kPerThread + kPerThread / 2);
}

// A flood of forged answers from ever new MACs stops at the cap (set small
// here through the setting); devices already known still update.
TEST_F(DeviceTableTest, TheTableStopsGrowingAtItsCapWhileKnownDevicesUpdate) {
    ASSERT_TRUE(WriteSetting(kDeviceTableMaxRowsKey, "5", true));
    for (int i = 0; i < 8; ++i) {
        bool added = false;
        // New MACs 0–4 are stored (0); MACs 5–7 are refused with 1. added is still set true for
        // all eight, refused ones included.
        EXPECT_EQ(T().UpsertDevice(Dev(Mac(i), 2, "10.0.0.1", "M"), &added), i < 5 ? 0 : 1) << i;
        EXPECT_TRUE(added);
    }
    EXPECT_EQ(Scalar("select count(*) from Devices"), 5);
    // DroppedDevices counts the refused new MACs: 5, 6 and 7.
    EXPECT_EQ(T().DroppedDevices(), 3u);
    bool added = true;
    // A known MAC still updates in a full table, and added reports false.
    EXPECT_EQ(T().UpsertDevice(Dev(Mac(2), 2, "10.0.0.99", "M2", "2.0"), &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(ScalarText("select IPAddress from Devices where MAC='" + Mac(2) + "'"), "10.0.0.99");
    EXPECT_EQ(T().UpsertDevice(Dev(Mac(100), 2, "10.0.0.1", "M")), 1);
    EXPECT_EQ(Scalar("select count(*) from Devices"), 5);
    EXPECT_EQ(T().DroppedDevices(), 4u);
    EXPECT_TRUE(reported_.empty());  // a full table is no store failure
}

// Model and firmware texts are stored with control, invisible and
// direction-changing characters (and malformed bytes) replaced by U+FFFD.
TEST_F(DeviceTableTest, DeceptiveCharactersInModelAndFirmwareAreReplaced) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string sent, stored;
    };
    const Case cases[] = {
        {"IT83", "IT83"},
        {"T\xC3\xBCr \xE9\x97\xA8", "T\xC3\xBCr \xE9\x97\xA8"},  // ordinary letters stay
        {"IM-\xE2\x80\xAE" "38", "IM-" + r + "38"},                     // right-to-left override
        {"\xE2\x81\xA6" "A\xE2\x81\xA9", r + "A" + r},                // isolates
        {"A\xE2\x80\x8B" "B", "A" + r + "B"},                           // zero-width space
        {"A\x1B[31mB\r\n", "A" + r + "[31mB" + r + r},                 // terminal escape, line break
        {"A\xC2\x85" "B\x7F", "A" + r + "B" + r},                      // C1 control, DEL
        {"A\xFF" "B", "A" + r + "B"},                                     // a malformed byte
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // Each case gets its own MAC, so searching by that MAC finds exactly one row.
        const std::string mac = Mac(++i);
        ASSERT_EQ(T().UpsertDevice(Dev(mac, 2, "10.0.0.1", c.sent, c.sent)), 0);
        auto rows = T().ListDevices("", mac, "", true);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].DisplayName, c.stored);
        EXPECT_EQ(rows[0].Firmware, c.stored);
        // The update path replaces the same way.
        ASSERT_EQ(T().UpsertDevice(Dev(mac, 2, "10.0.0.2", "x" + c.sent, "y" + c.sent)), 0);
        rows = T().ListDevices("", mac, "", true);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].DisplayName, "x" + c.stored);
        EXPECT_EQ(rows[0].Firmware, "y" + c.stored);
    }
}
