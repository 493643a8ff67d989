// Reserving serial numbers from the database: the same values and refusals
// as the station's own file, one sequence per product shared by every
// station, and never a value twice.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "rolling/rolling_value.h"
#include "store_fixture.h"

namespace txisp::testing {
namespace {

using engine::ReserveFailure;
using engine::ReserveRefusal;
using engine::SerialReservation;

// "0010", or "refused:Exhausted".
std::string Outcome(const engine::ReserveResult& result) {
    // A reservation yields its Text unchanged; any other result is a ReserveFailure, named by its
    // refusal.
    if (const auto* reserved = std::get_if<SerialReservation>(&result)) return reserved->Text;
    // The refusal is cast to int and used as the index here, so this list must follow the order of
    // ReserveRefusal's values, and a new refusal needs a name added.
    static const char* kNames[] = {"Off", "Exhausted", "BadSettings", "Mismatch", "Unavailable"};
    return std::string("refused:") +
           kNames[static_cast<int>(std::get<ReserveFailure>(result).Refusal)];
}

// One row of settings given alike to both stores: Count and Step are hex text written into the
// settings file and WordLength becomes its Word_Length. Width is not in the file and is set on the
// sequence afterwards.
struct SequenceCase {
    const char* Name;
    const char* Count;
    const char* Step;
    int WordLength;
    rolling::RollingWidth Width;
    const char* Outcomes;  // of five reservations in a row, as both stores give them
};

class ReserveTest : public StoreTest {};

// Each case reserves five times from a FileUnitStore and five times from the database, and both
// space-joined outcome strings must equal Outcomes. A refusal such as Exhausted is expected to
// repeat on every later call.
TEST_F(ReserveTest, GivesTheFileStoresValuesAndRefusals) {
    const SequenceCase cases[] = {
        {"from Count by Step", "0010", "0003", 1, rolling::RollingWidth::Words16,
         "0010 0013 0016 0019 001c"},
        {"the last value before 0 is given", "fffd", "0001", 1, rolling::RollingWidth::Words16,
         "fffd fffe refused:Exhausted refused:Exhausted refused:Exhausted"},
        {"a step past the top", "fff0", "0008", 1, rolling::RollingWidth::Words16,
         "fff0 refused:Exhausted refused:Exhausted refused:Exhausted refused:Exhausted"},
        {"32-bit words", "fffffffd", "00000001", 1, rolling::RollingWidth::Words32,
         "fffffffd fffffffe refused:Exhausted refused:Exhausted refused:Exhausted"},
        {"64 bits, beyond a signed number", "fffffffffffffffc", "0000000000000001", 4,
         rolling::RollingWidth::Words16,
         "fffffffffffffffc fffffffffffffffd fffffffffffffffe refused:Exhausted "
         "refused:Exhausted"},
        {"no rolling code", "0010", "0001", 0, rolling::RollingWidth::Words16,
         "refused:Off refused:Off refused:Off refused:Off refused:Off"},
        {"a Step of 0", "0010", "0000", 1, rolling::RollingWidth::Words16,
         "refused:BadSettings refused:BadSettings refused:BadSettings refused:BadSettings "
         "refused:BadSettings"},
        {"too wide for 64 bits", "0010", "0001", 3, rolling::RollingWidth::Words32,
         "refused:BadSettings refused:BadSettings refused:BadSettings refused:BadSettings "
         "refused:BadSettings"},
    };
    std::unique_ptr<store::PgUnitStore> database = OpenStore();
    ASSERT_TRUE(database);
    engine::FileUnitStore files(std::nullopt);
    int product = 0;
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh product name per case keeps the database's sequence for one case from carrying
        // into the next. Each store also gets its own copy of the same settings.
        const std::string name = "product" + std::to_string(++product);
        engine::SerialSequence in_file =
            Sequence(WriteSettings(name + ".INI", c.Count, c.Step, c.WordLength), name);
        engine::SerialSequence in_database =
            Sequence(WriteSettings(name + ".db.INI", c.Count, c.Step, c.WordLength), name);
        in_file.Width = in_database.Width = c.Width;
        std::string from_file;
        std::string from_database;
        for (int i = 0; i < 5; ++i) {
            // The separators match the form of Outcomes: no leading space, one space between
            // outcomes.
            from_file += (i == 0 ? "" : " ") + Outcome(files.Reserve(in_file));
            from_database += (i == 0 ? "" : " ") + Outcome(database->Reserve(in_database));
        }
        EXPECT_EQ(from_file, c.Outcomes);
        EXPECT_EQ(from_database, c.Outcomes);
    }
}

TEST_F(ReserveTest, AnotherStepOrWidthForTheSameProductIsRefusedNamingBoth) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    // This first reservation fixes the product's sequence at Step 0001 and 4 digits (word length
    // 1, as "0100" shows). Later settings for "widget" must match it.
    const auto first = Sequence(WriteSettings("a.INI", "0100", "0001"));
    ASSERT_EQ(Outcome(store->Reserve(first)), "0100");

    struct Case {
        const char* Name;
        const char* Step;
        int WordLength;
        const char* Mentions;
    };
    for (const Case& c :
         {Case{"step", "0002", 1, "Step 0002"}, Case{"width", "00000001", 2, "8 digits"}}) {
        SCOPED_TRACE(c.Name);
        // Each case changes either the step or, through word length 2, the width to 8 digits. The
        // refusal message must name the stored settings as well as the offered ones.
        const auto other =
            Sequence(WriteSettings(std::string(c.Name) + ".INI", "0000", c.Step, c.WordLength));
        const engine::ReserveResult refused = store->Reserve(other);
        ASSERT_EQ(Outcome(refused), "refused:Mismatch");
        const std::string& message = std::get<ReserveFailure>(refused).Message;
        EXPECT_NE(message.find("Step 0001 and 4 digits"), std::string::npos) << message;
        EXPECT_NE(message.find(c.Mentions), std::string::npos) << message;
        // CheckSequence must report the same Mismatch as Reserve, without reserving.
        const std::optional<ReserveFailure> checked = store->CheckSequence(other);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->Refusal, ReserveRefusal::Mismatch);
    }
    // The refusals took nothing: the sequence goes on where it was.
    EXPECT_EQ(Outcome(store->Reserve(first)), "0101");
    // Two rows: 0100 and 0101. A refused Reserve adds no reservation row.
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.reservation"), "2");
}

// Two stores with different station names read one settings file and draw alternately from one
// sequence with step 2. The table holds decimal values: 0x100=256, 0x102=258, 0x104=260. The
// file's text must be unchanged afterwards.
TEST_F(ReserveTest, StationsShareTheSequenceAndTheFileIsOnlyRead) {
    const auto settings = WriteSettings("fw.INI", "0100", "0002");
    const std::string before = ReadText(settings);
    std::unique_ptr<store::PgUnitStore> one = OpenStore("line1");
    std::unique_ptr<store::PgUnitStore> two = OpenStore("line2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(Outcome(one->Reserve(Sequence(settings))), "0100");
    EXPECT_EQ(Outcome(two->Reserve(Sequence(settings))), "0102");
    EXPECT_EQ(Outcome(one->Reserve(Sequence(settings))), "0104");
    EXPECT_EQ(ReadText(settings), before);
    EXPECT_EQ(Scalar("SELECT string_agg(station || '=' || value, ',' ORDER BY value) FROM "
                     "txisp.reservation"),
              "line1=256,line2=258,line1=260");
}

// The simulated flag selects a separate serial_sequence row. The real row gave 0x10 and 0x11, so
// its next_value is 0x12=18. The simulated row started again at 0x10 and holds 0x11=17.
TEST_F(ReserveTest, SimulatedRunsDrawFromARowOfTheirOwn) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    engine::SerialSequence real = Sequence(WriteSettings("fw.INI", "0010", "0001"));
    engine::SerialSequence simulated = real;
    simulated.Simulated = true;
    EXPECT_EQ(Outcome(store->Reserve(real)), "0010");
    EXPECT_EQ(Outcome(store->Reserve(real)), "0011");
    EXPECT_EQ(Outcome(store->Reserve(simulated)), "0010");
    EXPECT_EQ(Scalar("SELECT next_value FROM txisp.serial_sequence WHERE simulated"), "17");
    EXPECT_EQ(Scalar("SELECT next_value FROM txisp.serial_sequence WHERE NOT simulated"), "18");
}

TEST_F(ReserveTest, CheckSequenceSaysWhatReserveWouldRefuseWithoutReserving) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    const auto settings = Sequence(WriteSettings("fw.INI", "fffe", "0001"));
    // No failure while fffe is still to be given, so the optional is empty.
    EXPECT_FALSE(store->CheckSequence(settings));
    EXPECT_EQ(Outcome(store->Reserve(settings)), "fffe");
    const std::optional<ReserveFailure> used_up = store->CheckSequence(settings);
    ASSERT_TRUE(used_up);
    EXPECT_EQ(used_up->Refusal, ReserveRefusal::Exhausted);
    // After fffe is taken the check reports Exhausted; a count of 1 shows the check itself
    // reserved nothing.
    EXPECT_NE(used_up->Message.find("after ffff"), std::string::npos) << used_up->Message;
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.reservation"), "1");
}

// 8 threads each reserve 50 times through one store, starting at 0 with step 1. Each thread must
// get every value it asked for, 400 in all with none shared. With 400 distinct values and a
// maximum of 399, the values are exactly 0 to 399.
TEST_F(ReserveTest, ThreadsOfOneStoreNeverShareAValue) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    const auto sequence = Sequence(WriteSettings("fw.INI", "00000000", "00000001", 2));
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::vector<std::uint64_t>> values(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const engine::ReserveResult result = store->Reserve(sequence);
                if (const auto* reserved = std::get_if<SerialReservation>(&result))
                    values[t].push_back(reserved->Value);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::uint64_t> distinct;
    for (const auto& taken : values) {
        EXPECT_EQ(taken.size(), static_cast<std::size_t>(kEach));
        distinct.insert(taken.begin(), taken.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*distinct.rbegin(), static_cast<std::uint64_t>(kThreads * kEach - 1));
}

}  // namespace
}  // namespace txisp::testing
